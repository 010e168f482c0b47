// Key streams into the line editor on the test PC, line after line until the keys run out.
// Input: start column, start row, then keys. A byte below 0xF0 is that character typed;
//   0xF0 s       extended key with scan code s
//   0xF1 n ...   n characters pasted
//   0xF2         Ctrl-Break
//   0xF3 c       character c typed (any byte, 0xF0..0xFF too)
//   0xF4 a s     key word with character a and scan code s
// Every other line is followed by Ctrl-F and Enter, which must give that line back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "display/console.h"
#include "fuzz/fuzz_check.h"
#include "pc/pc.h"
#include "tests/test_pc/test_host.h"

namespace {

constexpr std::size_t kLineLimit = 126;
constexpr uint8_t kCtrlF = 6;
constexpr uint8_t kEnter = 13;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

void Script(TestHost& host, Reader& in) {
  while (in.More()) {
    uint8_t op = in.Next();
    switch (op) {
      case 0xF0:
        Extended(host, in.Next());
        break;
      case 0xF1: {
        uint8_t n = in.Next();
        std::string chars;
        for (uint8_t i = 0; i < n && in.More(); ++i) chars.push_back(static_cast<char>(in.Next()));
        Paste(host, chars);
        break;
      }
      case 0xF2:
        Break(host);
        break;
      case 0xF3:
        Type(host, std::string(1, static_cast<char>(in.Next())));
        break;
      case 0xF4: {
        uint8_t ascii = in.Next();
        uint8_t scan = in.Next();
        host.script.push_back({KeyWord{ascii, scan, false}});
        break;
      }
      default:
        Type(host, std::string(1, static_cast<char>(op)));
    }
  }
}

void CheckCursor() {
  FUZZ_CHECK(pc.cursorColumn < kColumns);
  FUZZ_CHECK(pc.cursorRow < kRows);
}

void CheckLine(const std::string& line) {
  FUZZ_CHECK(line.size() <= kLineLimit);
  for (char ch : line) FUZZ_CHECK(static_cast<uint8_t>(ch) >= 32);
  FUZZ_CHECK(pc.cursorColumn == 0);  // Enter leaves the cursor at column 1 of the next row
}

void Run(TestHost& host) {
  for (int n = 0;; ++n) {
    std::string line = EditLine();
    CheckLine(line);
    if (n % 2 == 0) {
      host.script.push_front({KeyWord{kEnter, 0x1C, false}});
      host.script.push_front({KeyWord{kCtrlF, 0x21, false}});
      std::string recalled = EditLine();
      FUZZ_CHECK(recalled == line);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TestHost host;
  StartTestPc(host);
  Reader in{data, size};
  int column = in.Next() % kColumns + 1;
  int row = in.Next() % kRows + 1;
  MoveCursor(column, row);
  Script(host, in);
  host.onKeyWait = CheckCursor;

  bool exhausted = false;
  int code = RunUntilExit([&] {
    try {
      Run(host);
    } catch (const ScriptExhausted&) {
      exhausted = true;
    }
  });
  CheckCursor();
  if (exhausted) {
    FUZZ_CHECK(host.script.empty());
  } else {
    FUZZ_CHECK(code == 255);  // the only way out of a line is Ctrl-Break
  }
  return 0;
}
