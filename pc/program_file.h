// Where the running program's own file is, as this system reports it.
#pragma once
#include <string>

// Keeps argv[0], the path the program was started by: where the system cannot name the running
// file, it is found from there. Null (no arguments at all) keeps nothing. Then opens the running
// file there and then, before the terminal is set up, and holds it for TakeFileOpenedAtStart:
// without /proc a path names whatever file is there now, so a file deleted or replaced later must
// not change the run.
void RecordStartPath(const char* argv0);

// A path that opens the running executable; empty when there is none. On Linux it is
// /proc/self/exe, which keeps naming the running image even if the file is replaced on disk.
// After RecordStartPath, the path it opened.
std::string ExecutablePath();

// The file RecordStartPath opened, handed over once when path is the one it opened: true with
// *fd its descriptor (never 0, 1 or 2), or -1 with errno as that open left it. False otherwise;
// the caller then opens path itself.
bool TakeFileOpenedAtStart(const std::string& path, int* fd);

// The Linux lookup, apart from the process: procExe as it is when that entry exists (readable
// or not, so that opening it tells why it fails), otherwise the start path resolved.
std::string FindExecutable(const std::string& procExe, const std::string& argv0,
                           const std::string& searchPath);

