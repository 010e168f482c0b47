// The tty side of the terminal's modes: how its line discipline is set for reading keys.
#pragma once
#include <termios.h>

// Raw mode for reading keys: no echo, no line editing, no signals from keys (Ctrl-C is read as
// a key), no flow control, 8-bit bytes one at a time. Undone by putting `original` back.
termios RawMode(const termios& original);
