#include "output/application_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/application_record.h"
#include "app/home_board.h"

namespace {

// The record as a run starts it: texts empty, every flag "not yet".
ApplicationRecord StartRecord() {
  record = ApplicationRecord{};
  InitApplicationRecord();
  return record;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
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

std::string HomeBoardLine() {
  return "to a Varnoleth member or to " + std::string(kHomeBoardName) + " @ " +
         std::string(kHomeBoardNumber) + ".";
}

void Fill(DivisionAnswers& a, const std::vector<std::string>& values) {
  for (int k = 0; k < 8; ++k) Store(a.*kDivisionSlots[k], values[k]);
}

ApplicationRecord WorkedExample() {
  ApplicationRecord r = StartRecord();
  Store(r.initials, "jd");
  Store(r.genericInfo.handle, "skyline");
  Store(r.genericInfo.realName, "Jane Doe");
  Store(r.genericInfo.voiceNumber, "555-0100");
  Store(r.bbsAnswer, "Yes");
  const std::vector<std::string> bbs = {"Skyline BBS", "555-0199", "none", "", "none", "",
                                        "no",          "2 years"};
  for (int k = 0; k < 8; ++k) Store(r.bbsInfo.*kBbsSlots[k], bbs[k]);
  r.ansiApplied = kDone;
  r.codingApplied = kDone;
  Fill(AnswersOf(r, Ansi),
       {"none", "", "none", "", "a full-screen editor", "3 years", "6", "block shading"});
  Fill(AnswersOf(r, Coding),
       {"none", "", "none", "", "three languages", "5 years", "7", "demos and tools"});
  return r;
}

const std::string kRule(78, '-');

TEST(FormatApplicationFile, WorkedExampleByteForByte) {
  // The example's home board "Example Board @ 555-0123" is this build's home board.
  const std::string expected = Join({
      kRule,
      " Varnoleth application generator v2.0 output file for skyline.",
      kRule,
      "",
      "+ Generic Info +",
      "",
      "Handle       : skyline",
      "Real name    : Jane Doe",
      "Voice number : 555-0100",
      "",
      "BBS? : Yes",
      "",
      "+ BBS info +",
      "",
      "Name           : Skyline BBS",
      "Number         : 555-0199",
      "Affiliations   : none",
      "               : ",
      "Networks       : none",
      "               : ",
      "Telnet?        : no",
      "Running length : 2 years",
      "",
      "+ Ansi application form +",
      "",
      "Previous affils : none",
      "                : ",
      "Current affils  : none",
      "                : ",
      "Ansi programs   : a full-screen editor",
      "Length of time  : 3 years",
      "Rating (1-10)   : 6",
      "Style of ansi   : block shading",
      "",
      "+ Coding application form +",
      "",
      "Previous affils   : none",
      "                  : ",
      "Current affils    : none",
      "                  : ",
      "Coding languages  : three languages",
      "Length of time    : 5 years",
      "Rating (1-10)     : 7",
      "Kinds of programs : demos and tools",
      "",
      "",
      "Thanks for filling this application out. Be sure to send it",
      HomeBoardLine(),
      "",
  });
  EXPECT_EQ(FormatApplicationFile(WorkedExample()), expected);
}

TEST(FormatApplicationFile, EmptyRecordIsSixteenLines) {
  const std::string expected = Join({
      kRule,
      " Varnoleth application generator v2.0 output file for .",
      kRule,
      "",
      "+ Generic Info +",
      "",
      "Handle       : ",
      "Real name    : ",
      "Voice number : ",
      "",
      "BBS? : ",
      "",
      "",
      "Thanks for filling this application out. Be sure to send it",
      HomeBoardLine(),
      "",
  });
  EXPECT_EQ(FormatApplicationFile(StartRecord()), expected);
}

TEST(FormatApplicationFile, BbsBlockOnlyForExactlyYes) {
  struct Case {
    const char* answer;
    bool block;
  };
  for (const Case& c : {Case{"Yes", true}, Case{"No", false}, Case{"yes", false},
                        Case{"YES", false}, Case{"", false}}) {
    SCOPED_TRACE(c.answer);
    ApplicationRecord r = StartRecord();
    Store(r.bbsAnswer, c.answer);
    Store(r.bbsInfo.bbsName, "Skyline BBS");
    std::string file = FormatApplicationFile(r);
    EXPECT_NE(file.find("\r\nBBS? : " + std::string(c.answer) + "\r\n\r\n"), std::string::npos);
    EXPECT_EQ(file.find("+ BBS info +") != std::string::npos, c.block);
    EXPECT_EQ(file.find("Skyline BBS") != std::string::npos, c.block);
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

TEST(ApplicationFileName, InitialsThenSuffixWithSlashesMended) {
  struct Case {
    const char* initials;
    const char* name;
  };
  for (const Case& c : {Case{"jd", "jd-varn.app"}, Case{"", "-varn.app"},
                        Case{"a/b", "a_b-varn.app"}, Case{"/..", "_..-varn.app"},
                        Case{"x:\x82", "x:\x82-varn.app"}}) {
    SCOPED_TRACE(c.initials);
    Text<3> initials;
    Store(initials, c.initials);
    EXPECT_EQ(ApplicationFileName(initials), c.name);
  }
}

// Plain ASCII text stays; every other code goes in as the glyph the screen showed.
TEST(HostFileName, CodesOutsidePlainTextBecomeTheirGlyphInUtf8) {
  struct Case {
    std::string cp437;
    std::string host;
  };
  for (const Case& c : {
           Case{"jd-varn.app", "jd-varn.app"},
           Case{" ~", " ~"},                                     // first and last plain text
           Case{"\x82" "d-varn.app", "\xC3\xA9" "d-varn.app"},  // é
           Case{"\xDB\xFF", "\xE2\x96\x88\xC2\xA0"},            // full block, no-break space
           Case{"j\x7F" "d", "j\xE2\x8C\x82" "d"},                // house, never a raw DEL
           Case{"\x01\x1F", "\xE2\x98\xBA\xE2\x96\xBC"},       // smiley, down triangle
           Case{std::string("a\0b", 3), "a b"},                  // 0 shows blank
       }) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostFileName(c.cp437), c.host);
  }
}

// The success path only: a failure ends the process and is checked end to end.
TEST(WriteApplicationFile, WritesTheExampleIntoTheCurrentDirectory) {
  char dirTemplate[] = "/tmp/application_file_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir = dirTemplate;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  record = WorkedExample();
  Store(record.initials, "\x82/d");
  {
    std::ofstream earlier(dir / "\xC3\xA9_d-varn.app", std::ios::binary);
    earlier << std::string(5000, 'o');
  }
  WriteApplicationFile();

  std::filesystem::current_path(previous);
  EXPECT_EQ(record.outputFileName.view(), "\x82_d-varn.app");
  EXPECT_EQ(record.outputFile, -1);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"\xC3\xA9_d-varn.app"});
  std::ifstream in(dir / "\xC3\xA9_d-varn.app", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, FormatApplicationFile(record));
  std::filesystem::remove_all(dir);
}

}  // namespace
