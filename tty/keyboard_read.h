// The keys' side of a real terminal: what it sent, read from its descriptor and handed to the
// decoder (terminal/terminal_input.h).
#pragma once
#include <cstdint>

#include "terminal/terminal_input.h"

// Reads what the terminal has for us from fd. False when the terminal is gone. After a break
// nothing more is read: keys typed behind it are left for the shell.
bool ReadKeys(TerminalInput& in, int fd, uint64_t now);
