// Giving the terminal back on every way out. The handlers of the signals that end the process do
// only async-signal-safe work: one prebuilt restore string, write(), tcsetattr(), re-raise.
// Stop, continue and resize reach the main flow through a self-pipe.
#pragma once
#include <termios.h>

#include <string_view>

// Records the terminal state to return to and installs the handlers.
void ArmTerminalRestore(int ttyFd, const termios& original);
// Replaces the bytes written on restore (kept short; built outside any handler).
void SetRestoreSequence(std::string_view bytes);
// Writes the restore sequence and puts the termios back; safe to call more than once and from a
// signal handler. Returns to raw use only through ArmTerminalRestore again.
void RestoreTerminal();
// The read end of the self-pipe; each byte is a signal number (SIGTSTP, SIGCONT, SIGWINCH).
int SignalPipe();
