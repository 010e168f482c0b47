// The web host over a scripted page: the page's clock and bytes, the pictures it is handed, how
// far behind its painting is, and what it is told to say.
#include "webhost/web_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "app/finish_sequence.h"
#include "app/run_driver.h"
#include "display/console.h"
#include "forms/division_menu.h"
#include "pc/pc.h"
#include "terminal/frame_sender.h"
#include "terminal/input_decoder.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/typical_run.h"
#include "tests/support/working_directory.h"
#include "tests/test_pc/project_screens.h"
#include "tests/test_pc/test_host.h"

namespace {

constexpr uint64_t kMs = 1000;

// Bytes arrive at set moments; a sleep ends at its time, at the next arrival, or when the
// terminal catches up at `caughtUpAt`. A sleep with nothing left to come ends the test's script.
struct ScriptedPage final : WebPage {
  uint64_t now = 0;
  std::deque<std::pair<uint64_t, std::string>> arrivals;
  std::string waiting;
  std::vector<std::string> writes;  // each picture's screen as text, a line end after each row
  std::vector<uint64_t> writtenAt;
  std::vector<ShownScreen> screens;
  std::vector<std::string> spoken;
  Rgb firstCellPixel{};
  int pending = 0;
  uint64_t caughtUpAt = UINT64_MAX;
  std::vector<uint64_t> sleeps;

  void Arrive(uint64_t at, std::string bytes) { arrivals.emplace_back(at, std::move(bytes)); }

  uint64_t NowMicros() override { return now; }
  void Sleep(uint64_t micros) override {
    sleeps.push_back(micros);
    if (!waiting.empty()) return;
    uint64_t until = micros == UINT64_MAX ? UINT64_MAX : now + micros;
    if (!arrivals.empty()) until = std::min(until, std::max(now, arrivals.front().first));
    if (caughtUpAt > now) until = std::min(until, caughtUpAt);
    if (until == UINT64_MAX) throw ScriptExhausted{};
    now = until;
    if (now >= caughtUpAt) pending = 0;
    while (!arrivals.empty() && arrivals.front().first <= now) {
      waiting += arrivals.front().second;
      arrivals.pop_front();
    }
  }
  std::size_t ReadInput(uint8_t* bytes, std::size_t max) override {
    const std::size_t n = std::min(max, waiting.size());
    std::copy_n(waiting.begin(), n, bytes);
    waiting.erase(0, n);
    return n;
  }
  void Show(const VgaPicture& picture, const ShownScreen& screen) override {
    std::string text;
    for (int i = 0; i < kColumns * kRows; ++i) {
      text.push_back(static_cast<char>(screen.cells[i * 2]));
      if (i % kColumns == kColumns - 1) text.push_back('\n');
    }
    writes.push_back(text);
    writtenAt.push_back(now);
    screens.push_back(screen);
    firstCellPixel = {picture.rgba[0], picture.rgba[1], picture.rgba[2]};
  }
  int ShowsPending() override { return pending; }
  void Speak(std::string_view words) override { spoken.emplace_back(words); }
  [[noreturn]] void End(int code) override { throw ProgramExit{code}; }
};

struct WebHostTest : ::testing::Test {
  ScriptedPage page;
  std::unique_ptr<Host> host = MakeWebHost(page);
  void SetUp() override { StartConsole(host.get()); }
};

TEST_F(WebHostTest, FirstWaitShowsThePictureOfTheScreenAndAnUnchangedOneIsNotShownAgain) {
  WriteText("\xDB");
  WaitMilliseconds(10);
  ASSERT_EQ(page.writes.size(), 1u);
  EXPECT_EQ(page.writes[0].substr(0, 2), "\xDB ");
  EXPECT_EQ(page.firstCellPixel, (Rgb{170, 170, 170})) << "a full block in light grey";
  EXPECT_EQ(page.screens[0].palette[7], (Rgb{170, 170, 170}));
  EXPECT_EQ(page.now, 10 * kMs);
  // Nothing changed: the next wait shows nothing.
  WaitMilliseconds(10);
  EXPECT_EQ(page.writes.size(), 1u);
  // A DAC change alone is a new picture: a fade's step.
  PortOut(0x3C8, 7);
  for (int i = 0; i < 3; ++i) PortOut(0x3C9, 10);
  WaitMilliseconds(10);
  ASSERT_EQ(page.writes.size(), 2u);
  EXPECT_EQ(page.firstCellPixel, (Rgb{40, 40, 40}));
}

TEST_F(WebHostTest, TimedWaitsRunToTheirDeadlinesWhateverTheSleepsTook) {
  const uint64_t start = page.now;
  for (int step = 1; step <= 64; ++step) {
    page.now += 3 * kMs;  // drawing and the browser take time of their own
    WaitUntilMicros(start + step * 25 * kMs);
    EXPECT_EQ(page.now, start + step * 25 * kMs) << "step " << step;
  }
}

TEST_F(WebHostTest, ABehindTimeWaitNeitherSleepsNorDraws) {
  WaitMilliseconds(1);  // the first frame
  const std::size_t writes = page.writes.size(), sleeps = page.sleeps.size();
  WriteText("late");
  page.now += 50 * kMs;
  WaitUntilMicros(page.now - 10 * kMs);
  EXPECT_EQ(page.writes.size(), writes);
  EXPECT_EQ(page.sleeps.size(), sleeps);
}

// A hidden tab or a busy page: the terminal has frames still to take in. Fade steps go on
// without frames, and the newest one is shown as soon as it catches up, within the same wait.
TEST_F(WebHostTest, FramesWaitForABusyTerminalButTheLatestIsShownOnceItCatchesUp) {
  WaitMilliseconds(1);
  page.pending = kMostFramesUnanswered;
  page.caughtUpAt = page.now + 300 * kMs;
  const std::size_t before = page.writes.size();
  for (int step = 0; step < 10; ++step) {
    WriteChar(static_cast<char>('a' + step));
    WaitMilliseconds(25);
  }
  EXPECT_EQ(page.writes.size(), before) << "ten steps of 25 ms, all before the terminal caught up";
  WriteChar('!');
  WaitMilliseconds(200);
  ASSERT_EQ(page.writes.size(), before + 1);
  EXPECT_EQ(page.writtenAt.back(), page.caughtUpAt);
  EXPECT_NE(page.writes.back().find("abcdefghij!"), std::string::npos);
}

TEST_F(WebHostTest, AKeyWaitAlwaysDrawsAndEndsWhenBytesCome) {
  page.pending = 10;
  WriteText("menu");
  page.Arrive(500 * kMs, "\x1b[B");
  EXPECT_EQ(ReadKeyCode(), 0);
  EXPECT_EQ(ReadKeyCode(), 80);
  EXPECT_EQ(page.now, 500 * kMs);
  ASSERT_FALSE(page.writes.empty());
  EXPECT_NE(page.writes.back().find("menu"), std::string::npos);
  EXPECT_EQ(page.writtenAt.back(), 0u);
}

// The decoder's deadlines are kept on the page's clock: the key waits no longer than that.
TEST_F(WebHostTest, ALoneEscapeIsTheEscapeKeyOnceItsQuietTimeHasPassed) {
  page.Arrive(100 * kMs, "\x1b");
  EXPECT_EQ(ReadKeyCode(), 27);
  EXPECT_EQ(page.now, (100 + kEscapeTimeoutMillis) * kMs);
}

TEST_F(WebHostTest, CtrlCEndsTheRunOnTheFinalScreen) {
  WriteText("typed so far");
  page.Arrive(50 * kMs, "\x03");
  int code = RunUntilExit([] { ReadKeyCode(); });
  EXPECT_EQ(code, 255);
  ASSERT_FALSE(page.writes.empty());
  EXPECT_NE(page.writes.back().find("^C"), std::string::npos);
  EXPECT_EQ(page.writtenAt.back(), 50 * kMs);
  EXPECT_FALSE(page.screens.back().cursor.visible) << "the final screen takes no keys";
}

// The cursor as the VGA draws it: the BIOS's underline on the cell's last scan lines but one,
// in the cell's foreground colour; hidden, none.
TEST_F(WebHostTest, TheCursorIsShownWhereTheBiosHasItInItsCellsColour) {
  MoveCursor(5, 3);
  SetForeground(kYellow);
  WriteText("a");
  WaitMilliseconds(1);
  ShownCursor cursor = page.screens.back().cursor;
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.column, 5);
  EXPECT_EQ(cursor.row, 2);
  EXPECT_EQ(cursor.start, 13);
  EXPECT_EQ(cursor.end, 14);
  EXPECT_EQ(cursor.colour, (Rgb{170, 170, 170})) << "the blank under the cursor is light grey";
  MoveCursor(5, 3);
  WaitMilliseconds(1);
  EXPECT_EQ(page.screens.back().cursor.colour, (Rgb{255, 255, 85}));
  HideCursor();
  WaitMilliseconds(1);
  EXPECT_FALSE(page.screens.back().cursor.visible);
}


std::string Lines(const std::array<std::string, 8>& answers) {
  std::string keys;
  for (const std::string& answer : answers) keys += answer + "\r";
  return keys;
}

// The typical run (tests/fixtures/typical-run.txt), each step's keys some seconds after the last.
TEST_F(WebHostTest, TheTypicalRunWritesTheApplicationFile) {
  TempDir dir;
  ScopedWorkingDirectory inDir{dir.path()};
  UseProjectScreens();
  const TypicalRun& run = TheTypicalRun();
  const std::string steps[] = {"\r",
                               run.handle + "\r" + run.realName + "\r" + run.voiceNumber + "\ry",
                               Lines(run.bbs),
                               Lines(run.ansi),
                               "\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B",
                               "\r",
                               Lines(run.coding),
                               "\x1b",
                               run.initials + "\r",
                               "\r"};
  uint64_t at = 0;
  for (const std::string& keys : steps) page.Arrive(at += 6000 * kMs, keys);
  int code = RunUntilExit([] {
    RunIntro();
    RunDivisionMenu();
    RunFinishSequence();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(dir.file(run.initials + "-varn.app")), Fixture("typical-run.app"));
  EXPECT_TRUE(page.arrivals.empty() && page.waiting.empty());
  // The live region heard the menu as it moved, and each question as it came.
  const std::string heard[] = {"Menu: coding, selected, 6 of 7", "Question: Handle. Typed: ",
                               "Question: BBS name. Typed: ", "Question: " + run.initialsPrompt + ". Typed: "};
  for (const std::string& said : heard) {
    EXPECT_NE(std::find(page.spoken.begin(), page.spoken.end(), said), page.spoken.end()) << said;
  }
}

// A line's question is the row's text left of it; what is typed is said as the page shows it.
// With nothing left of the line (an Enter typed unseen), the screen's words are said.
TEST_F(WebHostTest, ALineIsSaidAsItsQuestionAndWhatIsTypedSoFar) {
  MoveCursor(2, 13);
  WriteText("Handle   \xB0\xB1 : ");
  page.Arrive(10 * kMs, "jd");
  page.Arrive(20 * kMs, "\x7f\x7f" "oe\r");
  EXPECT_EQ(EditLine(), "oe");
  const std::vector<std::string> said = {"Question: Handle. Typed: ", "Question: Handle. Typed: jd"};
  EXPECT_EQ(page.spoken, said);
  ClearScreen();
  MoveCursor(3, 2);
  WriteText("Press  \xDB\xDB ENTER");
  MoveCursor(1, 25);
  page.Arrive(30 * kMs, "x\r");
  EditLine();
  EXPECT_EQ(page.spoken.back(), "Press ENTER");
}

}  // namespace
