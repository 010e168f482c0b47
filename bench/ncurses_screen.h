// The emulated PC's screen drawn by ncurses on a terminal in direct-colour mode, the way an
// ncurses port of the program would: one colour pair per attribute in use, cells from screen
// memory, one doupdate per frame.
#pragma once
#include <string>

#include "platform/pc.h"

struct NcursesScreen;

// Starts ncurses on outFd for the terminal type `term`; null with error set when it cannot.
NcursesScreen* StartNcurses(int outFd, const char* term, std::string& error);

// Brings the terminal up to date with screen memory and the colours the DAC shows now.
void DrawWithNcurses(NcursesScreen* screen, const Pc& p);
