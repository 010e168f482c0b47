// The home screen: the seven divisions over the menu backdrop, a highlight moved with Up and
// Down, help on F1, a division's form on ENTER, and back to the caller on ESC.
#pragma once

// Returns at ESC.
void RunDivisionMenu();
// Draws the seven entries, the selected one highlighted, and says it.
void HighlightSelection();
// One entry down, never past the last.
void MoveSelectionDown();
