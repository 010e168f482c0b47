# The program's sources by floor, the one list that the native build (CMakeLists.txt) and the
# page (web/CMakeLists.txt) both use. VARN_ROOT is the source tree's root. From the bottom:
#   pc/        the emulated PC and its devices, the program's own file, the CP437 character set
#   terminal/  what any VT-like terminal shares: frames and their colours, the input decoder, the
#              modes with their undo, the terminal's answers, the frame sender
#   tty/       the host for a real terminal: descriptors, signals, raw mode, the write loop
#   webhost/   the host for the web page
#   the program: display/, resources/, record/, forms/ and output/, app/ (app/main.cpp apart)
file(GLOB VARN_PC_SOURCES CONFIGURE_DEPENDS ${VARN_ROOT}/pc/*.cpp)
file(GLOB VARN_TERMINAL_SOURCES CONFIGURE_DEPENDS ${VARN_ROOT}/terminal/*.cpp)
file(GLOB VARN_TTY_SOURCES CONFIGURE_DEPENDS ${VARN_ROOT}/tty/*.cpp)
file(GLOB VARN_WEBHOST_SOURCES CONFIGURE_DEPENDS ${VARN_ROOT}/webhost/*.cpp)
file(GLOB VARN_PROGRAM_SOURCES CONFIGURE_DEPENDS
  ${VARN_ROOT}/display/*.cpp ${VARN_ROOT}/resources/*.cpp ${VARN_ROOT}/record/*.cpp
  ${VARN_ROOT}/forms/*.cpp ${VARN_ROOT}/output/*.cpp ${VARN_ROOT}/app/*.cpp)
list(FILTER VARN_PROGRAM_SOURCES EXCLUDE REGEX ".*/app/main\\.cpp$")
