#include "display/spoken.h"

#include <string>

#include "pc/pc.h"

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Letters, digits and punctuation; the picture's blocks and shades say nothing.
bool Readable(uint8_t code) { return code > 0x20 && code < 0x7F; }

// Cells [from, to) of a row as text, each run of unreadable cells one blank.
void AppendCells(std::string& out, int row0, int from0, int to0) {
  for (int c = from0; c < to0; ++c) {
    const uint8_t code = pc.screen[(row0 * kColumns + c) * 2];
    if (Readable(code)) {
      out.push_back(static_cast<char>(code));
    } else if (!out.empty() && out.back() != ' ') {
      out.push_back(' ');
    }
  }
}

// The screen's readable text, runs of blanks and picture cells as one blank each.
std::string ScreenWords() {
  std::string words;
  for (int row = 0; row < kRows; ++row) AppendCells(words, row, 0, kColumns);
  return std::string(Trimmed(words));
}

void Say(const std::string& words) {
  if (pc.host) pc.host->Say(words);
}

}  // namespace

void SayMenu(std::string_view entry, int number, int count) {
  Say("Menu: " + std::string(Trimmed(entry)) + ", selected, " + std::to_string(number) + " of " +
      std::to_string(count));
}

void SayLine(int column, int row, std::string_view typed) {
  std::string question;
  // Column and row count from 1, cells from 0: for column 60 on row 15 this reads cells 0 to 58 of
  // row 14, stopping just before the answer.
  AppendCells(question, row - 1, 0, column - 1);
  std::string_view asked = Trimmed(question);
  while (!asked.empty() && (asked.back() == ':' || asked.back() == ' ')) asked.remove_suffix(1);
  if (asked.empty()) {
    Say(ScreenWords());
    return;
  }
  Say("Question: " + std::string(Trimmed(asked)) + ". Typed: " + std::string(typed));
}
