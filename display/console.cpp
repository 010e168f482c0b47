#include "display/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/spoken.h"
#include "pc/pc.h"

namespace {

struct Console {
  uint8_t attribute = 0x07;
  uint8_t pendingScan = 0;  // second half of an extended key, handed out by the next read
};
Console console;

uint8_t* CellAt(int column0, int row0) { return &pc.screen[(row0 * kColumns + column0) * 2]; }

void ScrollUp() {
  // A row at a time, each a block copy: a loop of single bytes was thousands of steps a line,
  // which the fuzzer's instrumentation made most of its time (and its memmove is bytewise too).
  for (int r = 0; r + 1 < kRows; ++r) std::memcpy(CellAt(0, r), CellAt(0, r + 1), kColumns * 2);
  for (int c = 0; c < kColumns; ++c) {
    uint8_t* cell = CellAt(c, kRows - 1);
    cell[0] = ' ';
    cell[1] = console.attribute;
  }
}

void NextLine() {
  pc.cursorColumn = 0;
  if (pc.cursorRow + 1 < kRows) {
    ++pc.cursorRow;
  } else {
    ScrollUp();
  }
}

void Record(char ch) {
  if (pc.textBeforeScreenKept) pc.textBeforeScreen.push_back(ch);
}

void PutChar(char ch) {
  uint8_t* cell = CellAt(pc.cursorColumn, pc.cursorRow);
  cell[0] = static_cast<uint8_t>(ch);
  cell[1] = console.attribute;
  Record(ch);
  if (++pc.cursorColumn == kColumns) NextLine();
}

// Ctrl-Break takes effect at the next key read, console write or wait.
void CheckBreak() {
  if (!pc.breakPending) return;
  pc.breakPending = false;
  // It may come in the middle of a fade: what is left standing shows in the standard colours,
  // never black on black.
  LoadStandardPalette(pc);
  PutChar('^');
  PutChar('C');
  WriteLineEnd();
  ExitProgram(255);
}

// Takes the next key from the keyboard buffer, waiting for one. Single-key reads pass
// acceptPasted false: a paste is meant for a line, not for a menu choice.
KeyWord NextKey(bool acceptPasted) {
  for (;;) {
    CheckBreak();
    if (pc.keyboard.empty()) {
      pc.host->WaitForKey();
      continue;
    }
    KeyWord k = pc.keyboard.front();
    pc.keyboard.pop_front();
    if (k.pasted && !acceptPasted) continue;
    return k;
  }
}

constexpr std::size_t kLineLimit = 126;

// What the line editor keeps between inputs, for Ctrl-D and Ctrl-F recall.
struct RecallBuffer {
  char chars[kLineLimit] = {};
  std::size_t held = 0;
};
RecallBuffer recall;

void EchoBackspace() {
  if (pc.cursorColumn == 0) return;  // never back past column 1
  --pc.cursorColumn;
  WriteChar(' ');
  --pc.cursorColumn;
}

}  // namespace

void SaveScreen(ScreenImage& image) { std::memcpy(image.bytes, pc.screen, sizeof image.bytes); }
void RestoreScreen(const ScreenImage& image) { std::memcpy(pc.screen, image.bytes, sizeof image.bytes); }

void StartConsole(Host* host) {
  ResetPc(pc, host);
  console = Console{};
  recall = RecallBuffer{};
  console.attribute = CellAt(pc.cursorColumn, pc.cursorRow)[1] & 0x7F;
}

void MoveCursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  pc.cursorColumn = static_cast<uint8_t>(column - 1);
  pc.cursorRow = static_cast<uint8_t>(row - 1);
}

void SetForeground(uint8_t colour) {
  console.attribute = static_cast<uint8_t>((console.attribute & 0x70) | (colour & 0x0F));
}

void SetBackground(uint8_t colour) {
  console.attribute = static_cast<uint8_t>((console.attribute & 0x0F) | ((colour & 0x07) << 4));
}

uint8_t CurrentAttribute() { return console.attribute; }

void ClearScreen() {
  for (int i = 0; i < kScreenBytes; i += 2) {
    pc.screen[i] = ' ';
    pc.screen[i + 1] = console.attribute;
  }
  pc.cursorColumn = 0;
  pc.cursorRow = 0;
}

void ClearToLineEnd() {
  for (int c = pc.cursorColumn; c < kColumns; ++c) {
    uint8_t* cell = CellAt(c, pc.cursorRow);
    cell[0] = ' ';
    cell[1] = console.attribute;
  }
}

void WriteChar(char ch) {
  CheckBreak();
  PutChar(ch);
}

void WriteText(std::string_view text) {
  CheckBreak();
  for (char ch : text) PutChar(ch);
}

void WriteLineEnd() {
  Record('\n');
  NextLine();
}

void HideCursor() { SetCursorShape(0x20, 0x00); }
void ShowCursor() { SetCursorShape(0x06, 0x07); }

uint8_t ReadKeyCode() {
  if (console.pendingScan != 0) {
    uint8_t scan = console.pendingScan;
    console.pendingScan = 0;
    return scan;
  }
  KeyWord k = NextKey(false);
  if (k.ascii == 0) console.pendingScan = k.scan;
  return k.ascii;
}

namespace {

// The line editor's keys, as character codes.
enum EditKey : uint8_t {
  kCtrlA = 1,
  kCtrlD = 4,
  kCtrlF = 6,
  kBackspace = 8,
  kEnter = 13,
  kCtrlS = 19,
  kEscape = 27,
};

}  // namespace

std::string EditLine() {
  std::string line;
  const int column = pc.cursorColumn + 1, row = pc.cursorRow + 1;
  for (;;) {
    SayLine(column, row, line);
    KeyWord k = NextKey(true);
    if (k.ascii == 0) continue;  // extended keys mean nothing here
    const uint8_t c = k.ascii;
    if (c >= 32) {
      if (line.size() == kLineLimit) continue;
      recall.chars[line.size()] = static_cast<char>(c);
      line.push_back(static_cast<char>(c));
      if (line.size() > recall.held) recall.held = line.size();
      WriteChar(static_cast<char>(c));
      continue;
    }
    switch (c) {
      case kBackspace:
      case kCtrlS:
      case kEscape:
      case kCtrlA: {
        // Backspace and Ctrl-S take one character back, Escape and Ctrl-A the whole line.
        const bool whole = c == kEscape || c == kCtrlA;
        while (!line.empty()) {
          line.pop_back();
          EchoBackspace();
          if (!whole) break;
        }
        break;
      }
      case kCtrlD:  // one character back from the buffer
      case kCtrlF:  // all of them
        while (line.size() < recall.held) {
          char r = recall.chars[line.size()];
          line.push_back(r);
          WriteChar(r);
          if (c == kCtrlD) break;
        }
        break;
      case kEnter:
        recall.held = line.size();
        WriteLineEnd();
        return line;
      default:
        break;
    }
  }
}

void WaitForEnter() { (void)EditLine(); }

uint64_t ConsoleMicros() { return pc.host->NowMicros(); }

void WaitUntilMicros(uint64_t deadline) {
  CheckBreak();
  pc.host->WaitUntil(deadline);
  CheckBreak();
}

void WaitMilliseconds(unsigned ms) { WaitUntilMicros(ConsoleMicros() + uint64_t{ms} * 1000); }

void ExitProgram(int code) {
  pc.host->Exit(code);
  std::abort();  // hosts never come back from Exit
}

void RunTimeError(int number, CodeLocation where) {
  char report[64];
  std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.", number % 1000,
                where.segment, where.offset);
  pc.breakPending = false;
  LoadStandardPalette(pc);  // as after a break
  for (const char* p = report; *p; ++p) PutChar(*p);
  WriteLineEnd();
  ExitProgram(number);
}
