// Where the running program's own file is, as this system reports it.
#pragma once
#include <string>

// A path that opens the running executable; empty when the system reports none. On Linux it
// is /proc/self/exe, which keeps naming the running image even if the file is replaced on disk.
std::string ExecutablePath();
