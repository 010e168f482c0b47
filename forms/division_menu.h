// The home screen: the seven divisions over the menu backdrop, a highlight moved with Up and
// Down, help on F1, a division's form on ENTER, and back to the caller on ESC.
#pragma once

#include "display/console.h"
#include "record/application_record.h"

// The whole screen as last shown with each division highlighted, by DivisionId - 1.
extern ScreenImage savedMenuImages[kDivisionCount];

// Returns at ESC.
void RunDivisionMenu();
void DrawDivisionList();
void HighlightSelection();
void MoveSelectionUp();
void MoveSelectionDown();
void ShowHelp();
