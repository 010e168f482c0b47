// The typical run and the texts and places the tests wait for on the way, as
// tests/fixtures/typical-run.txt holds them for the tests of every language.
#pragma once

#include <array>
#include <string>
#include <vector>

struct MenuEntry {
  std::string text;  // with its leading and trailing blank
  int column;        // of the leading blank
  int row;
};

struct TypicalRun {
  std::vector<MenuEntry> menu;  // in the menu's order
  std::string initialsPrompt, whereToSend;
  std::string initials, handle, realName, voiceNumber;
  std::array<std::string, 8> bbs, ansi, coding;
};

// Read once. A line that is not as the file's header says fails the test that reads it.
const TypicalRun& TheTypicalRun();
