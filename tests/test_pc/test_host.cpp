/*
 * Plays the host with no real time or keyboard: timed waits move now forward, key waits hand over
 * the next script entry, and an exit is thrown as an exception. The script helpers append at the
 * back and WaitForKey takes from the front. The screen helpers read pc.screen as pairs of
 * character and attribute bytes.
 */
#include "tests/test_pc/test_host.h"

#include "display/console.h"

void TestHost::WaitUntil(uint64_t deadline) {
  if (breakAtMicros <= deadline) {
    // With now 0, a deadline of 2000000 and a break at 500000, the wait is 500000 long. A break
    // time already past ends it at now, so the clock never runs back.
    deadline = breakAtMicros > now ? breakAtMicros : now;  // the wait ends at the break
    breakAtMicros = UINT64_MAX;
    pc.breakPending = true;
  }
  waits.push_back(deadline > now ? deadline - now : 0);
  if (deadline > now) now = deadline;
  if (onWait) onWait(waits.back());
}

void TestHost::WaitForKey() {
  ++keyWaits;
  if (onKeyWait) onKeyWait();
  // Checked after onKeyWait, which may still add keys; throwing keeps a test from waiting forever.
  if (script.empty()) throw ScriptExhausted{};
  ScriptedKey k = script.front();
  script.pop_front();
  if (k.isBreak) {
    pc.breakPending = true;
  } else {
    pc.keyboard.push_back(k.key);
  }
}

void TestHost::Exit(int code) { throw ProgramExit{code}; }

void StartTestPc(TestHost& host) { StartConsole(&host); }

void Type(TestHost& host, std::string_view chars) {
  for (char c : chars) host.script.push_back({KeyWord{static_cast<uint8_t>(c), 0, false}});
}

void Paste(TestHost& host, std::string_view chars) {
  for (char c : chars) host.script.push_back({KeyWord{static_cast<uint8_t>(c), 0, true}});
}

void Extended(TestHost& host, uint8_t scan) { host.script.push_back({KeyWord{0, scan, false}}); }

void Break(TestHost& host) { host.script.push_back({KeyWord{}, true}); }

std::string ScreenText(int column, int row, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) {
    int index = (row - 1) * kColumns + (column - 1) + i;
    if (index >= kColumns * kRows) break;
    s.push_back(static_cast<char>(pc.screen[index * 2]));
  }
  return s;
}

uint8_t AttributeAt(int column, int row) {
  return pc.screen[((row - 1) * kColumns + (column - 1)) * 2 + 1];
}
