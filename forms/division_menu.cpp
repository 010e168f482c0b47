#include "forms/division_menu.h"

#include <string_view>

#include "app/application_record.h"
#include "app/run_driver.h"
#include "display/palette_fader.h"
#include "forms/division_form.h"
#include "resources/screen_catalogue.h"

uint8_t lastMenuKey;
ScreenImage savedMenuImages[7];

namespace {

struct MenuEntry {
  std::string_view text;  // with its leading and trailing blank
  int column;             // of the leading blank
  int row;
};

// In DivisionId order; each is written over the cells where the backdrop shows the same word.
constexpr MenuEntry kEntries[kDivisionCount] = {
    {" ansi ", 64, 6},        {" ascii ", 64, 8},  {" high-resolution ", 59, 10},
    {" literature ", 61, 12}, {" music ", 63, 14}, {" coding ", 63, 16},
    {" internet ", 62, 18},
};

enum Colour : uint8_t { kBlack = 0, kBlue = 1, kYellow = 14 };

// The code acted on is a plain character or an extended key's second code, not told apart:
// 'H', 'P' and ';' act as Up, Down and F1.
enum MenuKey : uint8_t { kUp = 72, kDown = 80, kF1 = 59, kEnter = 13, kEscape = 27 };

void WriteEntry(int division) {
  const MenuEntry& e = kEntries[division - 1];
  MoveCursor(e.column, e.row);
  WriteText(e.text);
}

}  // namespace

void DrawDivisionList() {
  SetForeground(kBlue);
  SetBackground(kBlack);
  for (int d = 1; d <= kDivisionCount; ++d) WriteEntry(d);
}

void HighlightSelection() {
  DrawDivisionList();
  SetForeground(kYellow);
  SetBackground(kBlue);
  WriteEntry(record.selectedDivision);
}

void MoveSelectionUp() {
  if (record.selectedDivision > 1) --record.selectedDivision;
  HighlightSelection();
}

void MoveSelectionDown() {
  if (record.selectedDivision < kDivisionCount) ++record.selectedDivision;
  HighlightSelection();
}

void ShowHelp() {
  ClearScreen();
  ShowScreen(9);
  HideCursor();
  MoveCursor(1, 25);
  SetForeground(kBlack);
  SetBackground(kBlack);
  WaitForEnter();  // typed characters echo black on black
  RestoreScreen(savedMenuImages[record.selectedDivision - 1]);
}

void RunDivisionMenu() {
  do {
    HighlightSelection();
    SaveScreen(savedMenuImages[record.selectedDivision - 1]);
    uint8_t code = ReadKeyCode();
    if (code == 0) code = ReadKeyCode();
    lastMenuKey = code;
    switch (code) {
      case kUp: MoveSelectionUp(); break;
      case kDown: MoveSelectionDown(); break;
      case kF1: ShowHelp(); break;
      case kEnter: RunDivisionForm(static_cast<DivisionId>(record.selectedDivision)); break;
      default: break;
    }
  } while (lastMenuKey != kEscape);
  RunFinishSequence();
}
