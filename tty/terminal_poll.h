// The one wait of the tty host: for the keyboard's terminal and for the signals forwarded
// through the self-pipe (tty/terminal_signals.h), whichever comes first.
#pragma once
#include <cstdint>

struct TerminalReady {
  bool keys = false;     // the terminal has bytes, or has gone away
  bool signals = false;  // the pipe holds forwarded signals
};

// Waits up to `micros` (UINT64_MAX: no limit).
TerminalReady PollTerminal(int keysFd, uint64_t micros);
