// The user's terminal in front of the emulated PC: raw keys in, frames out, taken over at the
// first wait and given back on every way out.
#pragma once
#include "pc/host.h"

// The host for a real run; lives for the whole process. Its first call, at start, unblocks the
// signals the host relies on, makes the signal pipe and checks that the file descriptors the run
// will need are free; if they are not, it says so and ends the process with code 1, before any
// question is asked.
Host* TerminalHostInstance();
