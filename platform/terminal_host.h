// The user's terminal in front of the emulated PC: raw keys in, frames out, taken over at the
// first wait and given back on every way out.
#pragma once
#include "platform/host.h"

// The host for a real run; lives for the whole process.
Host* TerminalHostInstance();
