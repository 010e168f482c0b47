#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/application_record.h"
#include "app/run_driver.h"
#include "display/console.h"
#include "display/palette_fader.h"
#include "platform/testing/test_host.h"

namespace {

namespace fs = std::filesystem;

// Runs in a temporary working directory of its own.
struct FinishSequenceTest : ::testing::Test {
  TestHost host;
  fs::path dir, previous;
  void SetUp() override {
    previous = fs::current_path();
    char tmpl[] = "/tmp/varn-finish-XXXXXX";
    dir = mkdtemp(tmpl);
    fs::current_path(dir);
    StartTestPc(host);
    record = ApplicationRecord{};
    InitApplicationRecord();
    ReadPalette();
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(dir);
  }
  std::string FileText(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

struct Snapshot {
  std::string prompt, colon;
  uint8_t promptAttribute, colonAttribute;
  int column, row;
  bool cursorHidden;
  uint8_t echoAttribute;
};

TEST_F(FinishSequenceTest, AsksInitialsWritesTheFileAndEndsOnTheFinalScreen) {
  std::vector<Snapshot> seen;
  host.onKeyWait = [&] {
    seen.push_back({ScreenText(3, 3, 40), ScreenText(43, 3, 3), AttributeAt(3, 3), AttributeAt(44, 3),
                    pc.cursorColumn + 1, pc.cursorRow + 1, CursorHidden(pc), CurrentAttribute()});
  };
  Type(host, "jdx\r");  // a fourth letter is typed and dropped
  Type(host, "ignored\r");
  EXPECT_EQ(RunUntilExit([] { RunFinishSequence(); }), 0);

  ASSERT_GE(seen.size(), 2u);
  const Snapshot& prompt = seen.front();
  EXPECT_EQ(prompt.prompt, "Enter 2-3 initials representing yourself");
  EXPECT_EQ(prompt.colon, " : ");
  EXPECT_EQ(prompt.promptAttribute, 0x07);
  EXPECT_EQ(prompt.colonAttribute, 0x0E);
  EXPECT_EQ(prompt.column, 46);
  EXPECT_EQ(prompt.row, 3);
  EXPECT_FALSE(prompt.cursorHidden);
  EXPECT_EQ(prompt.echoAttribute, 0x0F);

  // Screen 10's line input: at row 25, dark grey on black, cursor hidden.
  const Snapshot& sendScreen = seen[4];
  EXPECT_EQ(sendScreen.row, 25);
  EXPECT_EQ(sendScreen.column, 1);
  EXPECT_TRUE(sendScreen.cursorHidden);
  EXPECT_EQ(sendScreen.echoAttribute, 0x08);

  EXPECT_EQ(record.initials.view(), "jdx");
  EXPECT_EQ(record.outputFileName.view(), "jdx-varn.app");
  EXPECT_TRUE(fs::exists(dir / "jdx-varn.app"));
  EXPECT_EQ(FileText("jdx-varn.app").substr(0, 3), "---");

  // The end: light grey on black, the cursor shown at (1, 8), the palette faded in.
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
  auto fade = [&](uint64_t ms) { expected.insert(expected.end(), 64, ms * 1000); };
  fade(10);  // out
  fade(10);  // in, the prompt
  expected.push_back(500000);
  fade(25);
  fade(25);
  expected.push_back(2500000);
  EXPECT_EQ(host.waits, expected);
}

TEST_F(FinishSequenceTest, ProcessingAndDoneMessages) {
  std::string processing, done;
  uint8_t processingAttribute = 0, doneAttribute = 0;
  Type(host, "\r");
  host.onWait = [&](uint64_t length) {
    if (length == 500000) {  // the pause right after "Done."
      processing = ScreenText(3, 3, 35);
      done = ScreenText(3, 5, 5);
      processingAttribute = AttributeAt(3, 3);
      doneAttribute = AttributeAt(3, 5);
    }
  };
  Type(host, "\r");
  RunUntilExit([] { RunFinishSequence(); });
  EXPECT_EQ(processing, "Processing application output file.");
  EXPECT_EQ(processingAttribute, 0x0F);
  EXPECT_EQ(done, "Done.");
  EXPECT_EQ(doneAttribute, 0x08);
  EXPECT_TRUE(fs::exists(dir / "-varn.app"));  // empty initials still write the file
}

TEST_F(FinishSequenceTest, BreakAtTheInitialsWritesNoFile) {
  Type(host, "jd");
  Break(host);
  EXPECT_EQ(RunUntilExit([] { RunFinishSequence(); }), 255);
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
