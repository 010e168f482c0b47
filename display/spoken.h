// What the screen asks of the user now, in words, for a screen reader: the host is told at each
// change, and a host with a reader (the page's live region) passes it on.
#pragma once
#include <string_view>

// "Menu: ansi, selected, 1 of 7"; the entry as the menu writes it, blanks around it.
void SayMenu(std::string_view entry, int number, int count);

// A line typed at (column, row), 1-based: its question is what the row shows to the left of
// it. Where the row shows nothing there, the screen's words are said instead, and not what is
// typed (the help and send screens take an Enter typed unseen).
void SayLine(int column, int row, std::string_view typed);
