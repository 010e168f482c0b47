/*
 * Runs the menu as a loop: paint the entries, save the screen, read a key, act on it, until
 * Escape. The selection lives in the shared record and stays within 1 to kDivisionCount, since it
 * also indexes the saved images by its value less one. Help and the forms overwrite the screen and
 * put it back from those images.
 */
#include "forms/division_menu.h"

#include "display/palette_fader.h"
#include "display/spoken.h"
#include "forms/division_form.h"
#include "forms/menu_images.h"
#include "record/divisions.h"
#include "resources/screen_catalogue.h"

namespace {

// The code acted on is a plain character or an extended key's second code, not told apart:
// 'H', 'P' and ';' act as Up, Down and F1.
enum MenuKey : uint8_t { kUp = 72, kDown = 80, kF1 = 59, kEnter = 13, kEscape = 27 };

void WriteEntry(const Division& d) {
  MoveCursor(d.menuColumn, d.menuRow);
  WriteText(d.menuText);
}

void DrawDivisionList() {
  SetForeground(kBlue);
  SetBackground(kBlack);
  for (const Division& d : kDivisions) WriteEntry(d);
}

void MoveSelectionUp() {
  if (record.selectedDivision > 1) --record.selectedDivision;
  HighlightSelection();
}

void ShowHelp() {
  ClearScreen();
  ShowScreen(kHelp);
  HideCursor();
  MoveCursor(1, 25);
  SetForeground(kBlack);
  SetBackground(kBlack);
  WaitForEnter();  // typed characters echo black on black
  // Enter on row 25 scrolls the help screen up a row; restoring the whole screen covers that too.
  RestoreScreen(savedMenuImages[record.selectedDivision - 1]);
}

}  // namespace

void HighlightSelection() {
  DrawDivisionList();
  SetForeground(kYellow);
  SetBackground(kBlue);
  const Division& selected = DivisionOf(static_cast<DivisionId>(record.selectedDivision));
  WriteEntry(selected);
  SayMenu(selected.menuText, record.selectedDivision, kDivisionCount);
}

void MoveSelectionDown() {
  if (record.selectedDivision < kDivisionCount) ++record.selectedDivision;
  HighlightSelection();
}

void RunDivisionMenu() {
  uint8_t code;
  do {
    HighlightSelection();
    // Saved after the highlight is drawn and before a key can open help or a form, which both
    // restore it.
    SaveScreen(savedMenuImages[record.selectedDivision - 1]);
    code = ReadKeyCode();
    // An extended key takes two reads: Up gives 0, then 72.
    if (code == 0) code = ReadKeyCode();
    switch (code) {
      case kUp: MoveSelectionUp(); break;
      case kDown: MoveSelectionDown(); break;
      case kF1: ShowHelp(); break;
      case kEnter: RunDivisionForm(static_cast<DivisionId>(record.selectedDivision)); break;
      default: break;
    }
  } while (code != kEscape);
}
