# Splits the bare program's debug information off before the screens are appended:
#   cmake -DOBJCOPY=... -DSTRIP=... -DREADELF=... -DBARE=... -DSTRIPPED=... -DDEBUG=... -DSTAGE=...
#     -P split_debug.cmake
# STRIPPED is the program with no symbols and a debug link to DEBUG; STAGE gets DEBUG again under
# .build-id/xx/yyyy.debug, the name gdb and crash tools look it up by in lib/debug.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGV})
    message(FATAL_ERROR "${command}: ${status}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run(${OBJCOPY} --only-keep-debug --compress-debug-sections=zlib ${BARE} ${DEBUG})
run(${STRIP} --strip-all -o ${STRIPPED} ${BARE})
# Only the file name goes into the link, with the file's CRC.
run(${OBJCOPY} --add-gnu-debuglink=${DEBUG} ${STRIPPED})

run(${READELF} -n ${STRIPPED})
if(NOT run_output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${BARE} has no build ID")
endif()
set(named ${STAGE}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
# Emptied first, so that no earlier build's file is installed beside it.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/.build-id/${CMAKE_MATCH_1})
run(${CMAKE_COMMAND} -E copy ${DEBUG} ${named})
