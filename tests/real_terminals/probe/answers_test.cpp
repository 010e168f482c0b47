// The probe's reading of terminal answers, in the forms real emulators send them.
#include "tests/real_terminals/probe/answers.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::string palette0;  // entry 0 as read, "" for none
  int cursorReports;
  std::string other;
};

const Case kCases[] = {
    {"EndedByBel", "\x1b]4;0;rgb:0000/0000/0000\x07\x1b[3;1R", "rgb:0000/0000/0000", 1, ""},
    {"EndedBySt", "\x1b]4;0;rgb:1212/3434/5656\x1b\\\x1b[3;1R", "rgb:1212/3434/5656", 1, ""},
    // urxvt: an ESC that starts no ST ends the string, and the next answer follows at once.
    {"EndedByLoneEsc", "\x1b]4;0;rgb:0000/0000/0000\x1b\x1b[0n\x1b[3;1R", "rgb:0000/0000/0000", 1, ""},
    {"StrayBytesKept", "n\x1b]4;0;rgb:0000/0000/0000\x07x\x1b[3;1R", "rgb:0000/0000/0000", 1, "nx"},
    {"NoAnswer", "\x1b[3;1R", "", 1, ""},
};

class SortAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(SortAnswers, ReadsEachForm) {
  const Case& c = GetParam();
  probe::Answers a;
  EXPECT_EQ(probe::Sort(c.bytes, a), c.bytes.size());
  EXPECT_EQ(a.palette.count(0) ? a.palette[0] : "", c.palette0);
  EXPECT_EQ(a.cursorReports, c.cursorReports);
  EXPECT_EQ(a.firstRow, 3);
  EXPECT_EQ(a.other, c.other);
}

INSTANTIATE_TEST_SUITE_P(Forms, SortAnswers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Split anywhere, the same answers: an unfinished sequence waits for the rest.
TEST(SortAnswersSplit, AnUnfinishedAnswerIsLeftForTheNextRead) {
  const std::string whole = "\x1b]4;15;rgb:eded/cbcb/a9a9\x1b\\\x1b[?25;1$y\x1b[8;1R";
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    probe::Answers a;
    std::string pending = whole.substr(0, cut);
    pending.erase(0, probe::Sort(pending, a));
    pending += whole.substr(cut);
    pending.erase(0, probe::Sort(pending, a));
    EXPECT_TRUE(pending.empty()) << cut;
    EXPECT_EQ(a.palette[15], "rgb:eded/cbcb/a9a9") << cut;
    EXPECT_EQ(a.cursorMode, 1) << cut;
    EXPECT_EQ(a.firstColumn, 1) << cut;
    EXPECT_EQ(a.other, "") << cut;
  }
}

}  // namespace
