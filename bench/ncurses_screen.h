// The emulated PC's screen drawn by ncurses, the way an ncurses port of the program would: one
// colour pair per attribute in use, cells from screen memory, one doupdate per frame, each frame
// in a synchronized update as the program's are.
#pragma once
#include <string>

#include "pc/pc.h"

struct NcursesScreen;

// How the colours reach the terminal, as the program's colour modes do: the DAC's colours
// themselves (a direct-colour terminal type), the nearest xterm-256 colours, or the 16 palette
// entries loaded with the DAC's colours by init_extended_color (OSC 4 on xterm-256color).
enum class NcursesColours { kDirect, kXterm256, kPalette };

// Starts ncurses on outFd for the terminal type `term`; null with error set when it cannot.
NcursesScreen* StartNcurses(int outFd, const char* term, NcursesColours colours,
                            std::string& error);

// Brings the terminal up to date with screen memory and the colours the DAC shows now.
void DrawWithNcurses(NcursesScreen* screen, const Pc& p);
