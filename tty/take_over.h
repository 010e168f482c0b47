// Taking the user's terminal over: whether it can be, the descriptions of it the run writes
// through, its window's size, and which colour path the frames take.
#pragma once
#include <termios.h>

#include "terminal/frame.h"

// Every descriptor the run will open must be free now; a run that only finds out at the end
// would lose the answers.
bool DescriptorsFree(int count);

// Whether standard input and output are a terminal that can be taken over (TERM set, not dumb);
// its modes as found are then in `original`.
bool TerminalUsable(int in, int out, termios& original);

// A description of the terminal on fd of our own, so that non-blocking writes change nothing
// for the shell that shares the original. -1 when none can be opened.
int OpenOwnDescription(int fd, int flags);

bool SameTerminal(int a, int b);

// The window's size, or 80x25 where the terminal does not say.
void MeasureWindow(int fd, int& rows, int& columns);

// GNU screen (4.x) garbles 24-bit colour even when the outer terminal's COLORTERM says it has
// it, and passes no palette query on.
bool InsideGnuScreen();

// The colour path the environment says the terminal takes.
ColourMode ChooseColourMode();
