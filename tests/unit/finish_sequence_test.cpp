/*
 * Runs the finish sequence on the emulated PC, from the initials prompt through writing the output
 * file to the final screen, and checks what is shown, waited for and written. The fixture gives
 * each test a fresh record and its own directory, since the sequence writes its file into the
 * working directory. Tests queue all their keys first, then run the sequence until it exits; hooks
 * on key reads and waits catch screens that are gone by the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/finish_sequence.h"
#include "display/console.h"
#include "display/palette_fader.h"
#include "record/application_record.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/typical_run.h"
#include "tests/support/working_directory.h"
#include "tests/test_pc/test_host.h"

namespace {

namespace fs = std::filesystem;

// Where typing would go: the cursor's cell (1-based), whether it shows, and the echo's colours.
struct Input {
  int column, row;
  bool cursorHidden;
  uint8_t echoAttribute;
  bool operator==(const Input&) const = default;
};
// GoogleTest calls this when a comparison fails. The attribute is widened to int because a uint8_t
// would print as a character.
void PrintTo(const Input& i, std::ostream* os) {
  *os << "(" << i.column << ", " << i.row << ")" << (i.cursorHidden ? " hidden" : " shown")
      << " attribute " << int{i.echoAttribute};
}

struct Snapshot {
  std::string prompt, colon;
  uint8_t promptAttribute, colonAttribute;
  Input input;
};

// Runs in a temporary working directory of its own.
struct FinishSequenceTest : ::testing::Test {
  TempDir dir;
  // Must stay below dir: it is built from dir's path and destroyed before it.
  ScopedWorkingDirectory inDir{dir.path()};
  TestHost host;
  std::vector<Snapshot> seen;  // at every key read

  void SetUp() override {
    StartTestPc(host);
    // The record is global, so values from an earlier test in the same process could otherwise
    // carry over.
    record = ApplicationRecord{};
    InitApplicationRecord();
    ReadPalette();
  }
  // Initials "jdx", then Enter at the where-to-send screen; returns the exit code.
  int RunTypical() {
    // Reads 0 to 2 get the initials, read 3 the Enter, and read 4 is the first at the
    // where-to-send screen.
    host.onKeyWait = [&] {
      // The prompt fills columns 3 to 42 and " : " columns 43 to 45, so the colon itself is at 44
      // and typing starts at 46. The PC's cursor counts from 0, hence the + 1.
      seen.push_back({ScreenText(3, 3, 40), ScreenText(43, 3, 3), AttributeAt(3, 3),
                      AttributeAt(44, 3),
                      {pc.cursorColumn + 1, pc.cursorRow + 1, CursorHidden(pc), CurrentAttribute()}});
    };
    Type(host, "jdx\r");
    Type(host, "ignored\r");
    return RunUntilExit([] { RunFinishSequence(); });
  }
};

TEST_F(FinishSequenceTest, PromptsForInitials) {
  RunTypical();
  ASSERT_FALSE(seen.empty());
  const Snapshot& prompt = seen.front();
  EXPECT_EQ(prompt.prompt, TheTypicalRun().initialsPrompt);
  EXPECT_EQ(prompt.colon, " : ");
  EXPECT_EQ(prompt.promptAttribute, 0x07);
  EXPECT_EQ(prompt.colonAttribute, 0x0E);
  EXPECT_EQ(prompt.input, (Input{46, 3, false, 0x0F}));
}

// Screen 10's line input: at row 25, dark grey on black, cursor hidden.
TEST_F(FinishSequenceTest, SendScreenHidesItsInput) {
  RunTypical();
  ASSERT_GT(seen.size(), 4u);
  EXPECT_EQ(seen[4].input, (Input{1, 25, true, 0x08}));  // after the three initials and Enter
}

TEST_F(FinishSequenceTest, WritesFileNamedByInitials) {
  RunTypical();
  EXPECT_EQ(record.initials.view(), "jdx");
  EXPECT_EQ(record.outputFileName.view(), "jdx-varn.app");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"jdx-varn.app"});
  // A missing file becomes an empty string, so the comparison fails instead of throwing.
  EXPECT_EQ(ReadFile(dir.file("jdx-varn.app")).value_or("").substr(0, 3), "---");
}

// Light grey on black, the cursor shown at (1, 8), the palette faded in.
TEST_F(FinishSequenceTest, EndsOnFinalScreen) {
  EXPECT_EQ(RunTypical(), 0);
  EXPECT_EQ(CurrentAttribute(), 0x07);
  EXPECT_EQ(pc.cursorColumn, 0);
  EXPECT_EQ(pc.cursorRow, 7);
  EXPECT_FALSE(CursorHidden(pc));
  for (int i = 0; i < 128; ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(pc.dac[i][c], workingPalette.entries[i][c]);
  }
}

TEST_F(FinishSequenceTest, WaitsInOrder) {
  Type(host, "ab\r\r");
  RunUntilExit([] { RunFinishSequence(); });
  std::vector<uint64_t> expected;
  // Waits are in microseconds and a fade is 64 equal ones: fade(10) adds 64 of 10000, or 0.64
  // seconds. The whole list is 4 * 64 + 2 = 258 waits, and an extra or reordered one fails the
  // test.
  auto fade = [&](uint64_t ms) { expected.insert(expected.end(), 64, ms * 1000); };
  fade(10);  // out
  fade(10);  // in, the prompt
  expected.push_back(500000);
  fade(25);
  fade(25);
  expected.push_back(2500000);
  EXPECT_EQ(host.waits, expected);
}

TEST_F(FinishSequenceTest, ShowsProcessingThenDone) {
  std::string processing, done;
  uint8_t processingAttribute = 0, doneAttribute = 0;
  host.onWait = [&](uint64_t length) {
    // The pause is recognised by its length, which no other wait in the sequence shares. If that
    // length changes, the strings stay empty and the test fails.
    if (length == 500000) {  // the pause right after "Done."
      processing = ScreenText(3, 3, 35);
      done = ScreenText(3, 5, 5);
      processingAttribute = AttributeAt(3, 3);
      doneAttribute = AttributeAt(3, 5);
    }
  };
  Type(host, "\r\r");
  RunUntilExit([] { RunFinishSequence(); });
  EXPECT_EQ(processing, "Processing application output file.");
  EXPECT_EQ(processingAttribute, 0x0F);
  EXPECT_EQ(done, "Done.");
  EXPECT_EQ(doneAttribute, 0x08);
}

TEST_F(FinishSequenceTest, EmptyInitialsStillWriteFile) {
  // The first Enter ends the empty initials, the second answers the where-to-send screen.
  Type(host, "\r\r");
  RunUntilExit([] { RunFinishSequence(); });
  EXPECT_TRUE(fs::exists(dir.file("-varn.app")));
}

TEST_F(FinishSequenceTest, BreakAtInitialsWritesNothing) {
  Type(host, "jd");
  // Break arrives before Enter has ended the initials; the exit code is then 255 instead of 0, and
  // the directory stays empty.
  Break(host);
  EXPECT_EQ(RunUntilExit([] { RunFinishSequence(); }), 255);
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
