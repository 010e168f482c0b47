/*
 * Checks that the notice for a small terminal is wrapped to that terminal's width with its text
 * intact. Lines splits the notice at its CR LF ends, then the tests measure the lines and join
 * them again to compare with the whole sentence.
 */
#include "tty/size_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A tail without CR LF is left out and fails the check on from: "a\r\nb" gives one line, with from
// at 3 of 4.
std::vector<std::string> Lines(const std::string& notice) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = notice.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(notice.substr(from, at - from));
  }
  EXPECT_EQ(from, notice.size()) << "the notice ends with a line end";
  return lines;
}

std::string WithoutSpaces(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// The longest word of the notice, "terminal", is 8 characters.
constexpr int kLongestWord = 8;

TEST(SizeNotice, FitsAnyWidth) {
  for (int width = 1; width < 80; ++width) {
    SCOPED_TRACE(width);
    const std::string expected = "varngen needs a terminal of at least 80x25; this one is " +
                                 std::to_string(width) + "x20. Make the window larger to go on.";
    std::string joined;
    const std::vector<std::string> lines = Lines(SizeNotice(width, 20));
    for (std::size_t i = 0; i + 1 < lines.size() && width >= kLongestWord; ++i) {
      // A line ends only where the next word would not fit on it.
      const std::string nextWord = lines[i + 1].substr(0, lines[i + 1].find(' '));
      EXPECT_GT(lines[i].size() + 1 + nextWord.size(), static_cast<std::size_t>(width))
          << "\"" << lines[i] << "\" had room for \"" << nextWord << "\"";
    }
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), static_cast<std::size_t>(width)) << line;
      EXPECT_FALSE(line.empty());
      if (!joined.empty() && width >= kLongestWord) joined += ' ';
      joined += line;
    }
    // Where every word fits, lines break between words only; narrower, words are cut.
    if (width >= kLongestWord) {
      EXPECT_EQ(joined, expected);
    } else {
      // Once a word may be cut, a line end no longer tells whether a space stood there, so both
      // sides drop theirs.
      EXPECT_EQ(WithoutSpaces(joined), WithoutSpaces(expected));
    }
  }
}

// The first line has 55 characters; " 60x20." would make it 62, over the 60 allowed, so the size
// moves down whole.
TEST(SizeNotice, KeepsSizeWholeAt60) {
  std::vector<std::string> lines = Lines(SizeNotice(60, 20));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "varngen needs a terminal of at least 80x25; this one is");
  EXPECT_EQ(lines[1], "60x20. Make the window larger to go on.");
}

}  // namespace
