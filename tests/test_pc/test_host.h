// The test PC: the emulated PC with scripted keys and a virtual clock. Nothing waits for real;
// the end of the process becomes an exception the test catches.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host.h"
#include "pc/pc.h"

struct ProgramExit {
  int code;
};
struct ScriptExhausted {};

struct ScriptedKey {
  KeyWord key;
  bool isBreak = false;
};

struct TestHost : Host {
  uint64_t now = 0;
  std::deque<ScriptedKey> script;
  std::vector<uint64_t> waits;  // each WaitUntil's length in microseconds
  int keyWaits = 0;
  // Called at every key wait before a scripted key is handed over, to look at the screen.
  std::function<void()> onKeyWait;
  // Called as every timed wait ends, with its length in microseconds.
  std::function<void(uint64_t)> onWait;
  // A Ctrl-Break pressed at this moment of the virtual clock, during whatever wait covers it.
  uint64_t breakAtMicros = UINT64_MAX;

  uint64_t NowMicros() override { return now; }
  void WaitUntil(uint64_t deadline) override;
  void WaitForKey() override;
  [[noreturn]] void Exit(int code) override;
};

// Starts the console on a fresh test PC.
void StartTestPc(TestHost& host);

// Script helpers: typed characters (CP437 bytes, '\r' is Enter), extended keys, Ctrl-Break.
void Type(TestHost& host, std::string_view chars);
void Paste(TestHost& host, std::string_view chars);
void Extended(TestHost& host, uint8_t scan);
void Break(TestHost& host);

// Text and attributes of the visible screen, 1-based.
std::string ScreenText(int column, int row, int length);
uint8_t AttributeAt(int column, int row);

// Runs body until the program ends; returns its exit code.
template <typename F>
int RunUntilExit(F&& body) {
  try {
    body();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return -1;
}
