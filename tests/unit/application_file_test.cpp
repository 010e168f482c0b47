#include "output/application_file.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "record/application_record.h"
#include "record/divisions.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_case.h"
#include "tests/support/typical_run.h"
#include "tests/support/working_directory.h"

namespace {

// The record as a run starts it: texts empty, every flag "not yet".
ApplicationRecord StartRecord() {
  record = ApplicationRecord{};
  InitApplicationRecord();
  return record;
}

int LineCount(const std::string& file) {
  int lines = 0;
  std::size_t at = 0;
  while ((at = file.find("\r\n", at)) != std::string::npos) {
    ++lines;
    at += 2;
  }
  return lines;
}

void Fill(DivisionAnswers& a, const std::array<std::string, 8>& values) {
  for (int k = 0; k < 8; ++k) Store(a.*kDivisionSlots[k], values[k]);
}

// The typical run's record: the generic information, the BBS questions and two divisions' forms.
ApplicationRecord TypicalRecord() {
  const TypicalRun& run = TheTypicalRun();
  ApplicationRecord r = StartRecord();
  Store(r.initials, run.initials);
  Store(r.genericInfo.handle, run.handle);
  Store(r.genericInfo.realName, run.realName);
  Store(r.genericInfo.voiceNumber, run.voiceNumber);
  Store(r.bbsAnswer, "Yes");
  for (int k = 0; k < 8; ++k) Store(r.bbsInfo.*kBbsSlots[k], run.bbs[k]);
  r.ansiApplied = kDone;
  r.codingApplied = kDone;
  Fill(AnswersOf(r, Ansi), run.ansi);
  Fill(AnswersOf(r, Coding), run.coding);
  return r;
}

TEST(FormatApplicationFile, TypicalRun) {
  EXPECT_EQ(FormatApplicationFile(TypicalRecord()), Fixture("typical-run.app"));
}

TEST(FormatApplicationFile, EmptyRecord) {
  EXPECT_EQ(FormatApplicationFile(StartRecord()), Fixture("empty-record.app"));
}

// The answer to the BBS question, and whether the BBS block is written.
TEST(FormatApplicationFile, BbsBlockOnlyForExactlyYes) {
  const TestCase<const char*, bool> cases[] = {
      {"Yes", true}, {"No", false}, {"yes", false}, {"YES", false}, {"", false}};
  for (const auto& c : cases) {
    ApplicationRecord r = StartRecord();
    Store(r.bbsAnswer, c.input);
    Store(r.bbsInfo.bbsName, "Skyline BBS");
    std::string file = FormatApplicationFile(r);
    EXPECT_NE(file.find("\r\nBBS? : " + std::string(c.input) + "\r\n\r\n"), std::string::npos)
        << c.input;
    ExpectResultMatches(file.find("+ BBS info +") != std::string::npos, c);
    ExpectResultMatches(file.find("Skyline BBS") != std::string::npos, c);
  }
}

// Each division's section follows its own flag, whatever order the flags are declared in.
TEST(FormatApplicationFile, EachFlagWritesItsOwnSection) {
  struct Case {
    DivisionId division;
    const char* title;
    const char* programsLabel;
  };
  const Case cases[] = {
      {Ansi, "+ Ansi application form +", "Ansi programs   : "},
      {Ascii, "+ Ascii application form +", "Ascii programs  : "},
      {HiRes, "+ High-resolution application form +", "Hi-Res programs : "},
      {Literature, "+ Literature application form +", "Writing programs : "},
      {Music, "+ Music application form +", "Music programs  : "},
      {Coding, "+ Coding application form +", "Coding languages  : "},
      {Internet, "+ Internet application form +", "Internet programs : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ApplicationRecord r = StartRecord();
    for (int d = Ansi; d <= Internet; ++d) {
      Store(AnswersOf(r, static_cast<DivisionId>(d)).programs, "answer of " + std::to_string(d));
    }
    AppliedFlag(r, c.division) = kDone;
    std::string file = FormatApplicationFile(r);
    std::string section = std::string(c.title) + "\r\n\r\n";
    ASSERT_NE(file.find(section), std::string::npos);
    EXPECT_NE(file.find(std::string(c.programsLabel) + "answer of " +
                        std::to_string(c.division) + "\r\n"),
              std::string::npos);
    // One section of 11 lines on top of the 16.
    EXPECT_EQ(file.find("application form +"), file.rfind("application form +"));
    EXPECT_EQ(LineCount(file), 16 + 11);
  }
}

TEST(FormatApplicationFile, MusicComesBeforeCoding) {
  ApplicationRecord r = StartRecord();
  r.codingApplied = kDone;
  r.musicApplied = kDone;
  std::string file = FormatApplicationFile(r);
  std::size_t music = file.find("+ Music application form +");
  std::size_t coding = file.find("+ Coding application form +");
  ASSERT_NE(music, std::string::npos);
  ASSERT_NE(coding, std::string::npos);
  EXPECT_LT(music, coding);
}

TEST(FormatApplicationFile, AnswersWrittenByteForByte) {
  std::string value = "a: b :";
  for (int code = 128; code <= 255; ++code) value += static_cast<char>(code);
  value += std::string(100, 'x');  // 234 characters: written in full
  ApplicationRecord r = StartRecord();
  Store(r.genericInfo.realName, value);
  r.literatureApplied = kDone;
  Store(AnswersOf(r, Literature).style, value);
  std::string file = FormatApplicationFile(r);
  EXPECT_NE(file.find("\r\nReal name    : " + value + "\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\nStyle of writing : " + value + "\r\n"), std::string::npos);
}

// Slashes in the initials are mended; every other code stays.
TEST(ApplicationFileName, InitialsThenSuffix) {
  const TestCase<const char*, std::string> cases[] = {
      {"jd", "jd-varn.app"},      {"", "-varn.app"},
      {"a/b", "a_b-varn.app"},    {"/..", "_..-varn.app"},
      {"x:\x82", "x:\x82-varn.app"},
  };
  for (const auto& c : cases) {
    Text<3> initials;
    Store(initials, c.input);
    ExpectResultMatches(ApplicationFileName(initials), c);
  }
}

// Plain ASCII text stays; every other code goes in as the glyph the screen showed.
TEST(HostFileName, OtherCodesBecomeUtf8Glyphs) {
  const TestCase<std::string> cases[] = {
      {"jd-varn.app", "jd-varn.app"},
      {" ~", " ~"},                                    // first and last plain text
      {"\x82" "d-varn.app", "\xC3\xA9" "d-varn.app"},  // é
      {"\xDB\xFF", "\xE2\x96\x88\xC2\xA0"},            // full block, no-break space
      {"j\x7F" "d", "j\xE2\x8C\x82" "d"},              // house, never a raw DEL
      {"\x01\x1F", "\xE2\x98\xBA\xE2\x96\xBC"},        // smiley, down triangle
      {std::string("a\0b", 3), "a b"},                 // 0 shows blank
  };
  for (const auto& c : cases) ExpectResultMatches(HostFileName(c.input), c);
}

// The success path only: a failure ends the process and is checked end to end.
TEST(WriteApplicationFile, WritesIntoWorkingDirectory) {
  TempDir dir;
  ScopedWorkingDirectory inDir(dir.path());
  record = TypicalRecord();
  Store(record.initials, "\x82/d");
  std::ofstream(dir.file("\xC3\xA9_d-varn.app"), std::ios::binary) << std::string(5000, 'o');
  WriteApplicationFile();

  EXPECT_EQ(record.outputFileName.view(), "\x82_d-varn.app");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"\xC3\xA9_d-varn.app"});
  EXPECT_EQ(ReadFile(dir.file("\xC3\xA9_d-varn.app")), FormatApplicationFile(record));
}

}  // namespace
