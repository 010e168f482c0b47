// The screen compiler's text form (tools/screen_compiler): every committed image is what its
// source compiles to, an image formats to a source and back, and a bad source is refused with
// its line and the reason.
#include "tools/screen_compiler/screen_source.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The path starts from __FILE__, so the screens are looked up relative to this source file in the
// tree. Moving this file to another depth means changing the two ".." steps.
const std::filesystem::path kScreenDir =
    std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "resources" / "screens";

// Binary mode keeps every byte as stored, so a cell byte that equals CR or LF is not translated. A
// file that cannot be opened gives an empty string and no error, so callers have to check what
// they get.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Maps a 1-based column and row to the offset of the cell's character byte; its attribute is the
// next byte. Column 3 of row 2 is 2 * (80 + 2) = 164, and column 80 of row 25 is 3998, with its
// attribute at 3999, the last byte.
std::size_t CellIndex(int column, int row) {
  return 2 * static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1));
}

// Each screen's name, NN-role, once for its source and its image.
std::set<std::string> NamesWith(const char* extension) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kScreenDir)) {
    // extension() includes the dot, so callers pass ".bin" and not "bin". The set sorts the names,
    // which makes two results comparable whatever order the directory lists its entries in.
    if (entry.path().extension() == extension) names.insert(entry.path().stem().string());
  }
  return names;
}

TEST(ScreenSource, EverySourceCompilesToItsCommittedImage) {
  const std::set<std::string> names = NamesWith(".bin");
  // Without this, an empty directory would leave the loop below nothing to compare and the test
  // would pass.
  ASSERT_FALSE(names.empty());
  // Set equality catches both a source without an image and an image without a source.
  EXPECT_EQ(NamesWith(".txt"), names);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ScreenBytes compiled{};
    // The parser reports through its return value: an empty string means success, anything else is
    // the error message.
    ASSERT_EQ(ParseScreenSource(ReadFile(kScreenDir / (name + ".txt")), compiled), "");
    const std::string committed = ReadFile(kScreenDir / (name + ".bin"));
    // The size has to be settled before the loop, which indexes the committed string up to
    // kScreenBytes.
    ASSERT_EQ(committed.size(), kScreenBytes);
    for (std::size_t i = 0; i < kScreenBytes; ++i) {
      // ASSERT ends the test at the first differing byte, so one stale image does not print
      // thousands of failures. The message turns the offset back into a cell: 164 gives row 164 /
      // 160 + 1 = 2, column 4 / 2 + 1 = 3, and an even offset is the character.
      ASSERT_EQ(compiled[i], static_cast<unsigned char>(committed[i]))
          << "row " << i / 160 + 1 << " column " << (i % 160) / 2 + 1
          << (i % 2 ? " attribute" : " character") << " differs; rebuild the BIN files";
    }
  }
}

TEST(ScreenSource, EveryCharacterAndAttributeRoundTrips) {
  ScreenBytes screen{};
  for (std::size_t cell = 0; cell < kScreenBytes / 2; ++cell) {
    // Characters run through 32..255 and attributes through 0..127, exactly the values a source
    // can hold. With 2000 cells, each value of both ranges occurs at least once.
    screen[2 * cell] = static_cast<unsigned char>(32 + cell % 224);
    screen[2 * cell + 1] = static_cast<unsigned char>(cell % 128);
  }
  std::string text;
  ASSERT_EQ(FormatScreenSource(screen, text), "");
  ScreenBytes back{};
  ASSERT_EQ(ParseScreenSource(text, back), "");
  EXPECT_TRUE(back == screen);
}

TEST(ScreenSource, FormatRefusesWhatASourceCannotHold) {
  ScreenBytes screen{};
  // The zeroed array would hold code 0 in each cell, itself below 32, so the characters become
  // blanks first and the one bad cell set below is the only reason to refuse.
  for (std::size_t cell = 0; cell < kScreenBytes / 2; ++cell) screen[2 * cell] = ' ';
  std::string text;
  ScreenBytes control = screen;
  control[CellIndex(3, 2)] = 7;
  EXPECT_EQ(FormatScreenSource(control, text), "row 2 column 3: character code below 32");
  ScreenBytes blink = screen;
  // 0x8F has bit 7, the blink bit, set. Using the last cell also shows that the check reaches the
  // end of the screen and that the position is counted from 1.
  blink[CellIndex(80, 25) + 1] = 0x8F;
  EXPECT_EQ(FormatScreenSource(blink, text), "row 25 column 80: blink bit set");
}

// A valid source for a blank screen, its lines, and its line number of a layer's first row.
std::vector<std::string> BlankSourceLines() {
  ScreenBytes screen{};
  for (std::size_t cell = 0; cell < kScreenBytes / 2; ++cell) {
    screen[2 * cell] = ' ';
    screen[2 * cell + 1] = 0x07;
  }
  std::string text;
  FormatScreenSource(screen, text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splitting relies on the formatted text ending in a newline: each find then succeeds, and the
  // last end + 1 equals the size, which ends the loop.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Undoes the split in BlankSourceLines, giving every line, the last included, its newline back.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The line must equal the heading exactly. A heading that is absent also gives 0, the index of the
// first line, so ask only for headings known to be present.
std::size_t HeadingIndex(const std::vector<std::string>& lines, std::string_view heading) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == heading) return i;
  }
  return 0;
}

TEST(ScreenSource, BadSourcesAreRefusedWithTheLineAndTheReason) {
  const std::vector<std::string> good = BlankSourceLines();
  ScreenBytes out{};
  // The unchanged source has to parse; only then can each error below be put down to the single
  // line that was changed.
  ASSERT_EQ(ParseScreenSource(Join(good), out), "");
  // Layout: heading, two ruler lines, 25 rows; a blank line between layers.
  const std::size_t glyphRow = HeadingIndex(good, "[glyphs]") + 3;
  const std::size_t fgRow = HeadingIndex(good, "[foreground]") + 3;
  const std::size_t bgRow = HeadingIndex(good, "[background]") + 3;
  const std::string cells80(80, ' ');

  struct Case {
    const char* what;
    std::size_t line;        // index of the line to replace
    std::string replacement;
    std::string error;
  };
  const auto lineNo = [](std::size_t index) { return "line " + std::to_string(index + 1) + ": "; };
  const std::vector<Case> cases = {
      {"short row", glyphRow, "|" + std::string(79, ' ') + "|", lineNo(glyphRow) + "row has 79 cells, not 80"},
      {"long row", glyphRow, "|" + std::string(81, ' ') + "|",
       lineNo(glyphRow) + "more than 80 cells between the '|' frames"},
      {"no frame", glyphRow, cells80, lineNo(glyphRow) + "a row must start and end with '|'"},
      {"snowman", glyphRow, "|\u2603" + std::string(79, ' ') + "|",
       lineNo(glyphRow) + "column 1: character has no code page 437 code"},
      {"broken utf-8", glyphRow, "|\xC3" + std::string(79, ' ') + "|",
       lineNo(glyphRow) + "column 1: malformed UTF-8"},
      {"foreground G", fgRow, "|" + std::string(9, '7') + "G" + std::string(70, '7') + "|",
       lineNo(fgRow) + "column 10: foreground must be a hex digit 0..F"},
      {"background 8", bgRow, "|" + std::string(79, '0') + "8|",
       lineNo(bgRow) + "column 80: background must be a digit 0..7"},
      {"unknown heading", HeadingIndex(good, "[background]"), "[blink]",
       lineNo(HeadingIndex(good, "[background]")) + "unknown heading [blink]"},
      {"repeated heading", HeadingIndex(good, "[background]"), "[glyphs]",
       lineNo(HeadingIndex(good, "[background]")) + "[glyphs] appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so replacements never add up.
    std::vector<std::string> lines = good;
    lines[c.line] = c.replacement;
    EXPECT_EQ(ParseScreenSource(Join(lines), out), c.error);
  }

  std::vector<std::string> missingRow = good;
  // With a row gone, the shortage shows only when the next heading arrives. The expected line is
  // therefore that of [background], looked up in the shortened list, where it stands one line
  // earlier than in the good source.
  missingRow.erase(missingRow.begin() + static_cast<std::ptrdiff_t>(fgRow));
  EXPECT_EQ(ParseScreenSource(Join(missingRow), out),
            lineNo(HeadingIndex(missingRow, "[background]")) + "[foreground] has 24 rows, not 25");

  std::vector<std::string> extraRow = good;
  // Works because the last line of the source is a [background] row; the copy becomes its 26th row
  // and the line the error names.
  extraRow.push_back(extraRow.back());
  EXPECT_EQ(ParseScreenSource(Join(extraRow), out),
            lineNo(extraRow.size() - 1) + "[background] has more than 25 rows");

  // bgRow - 3 is the heading's own index, so the copy stops just before it and the whole layer is
  // gone. The error carries no line number, as no single line is at fault.
  std::vector<std::string> noBackground(good.begin(),
                                        good.begin() + static_cast<std::ptrdiff_t>(bgRow - 3));
  EXPECT_EQ(ParseScreenSource(Join(noBackground), out), "missing layer [background]");

  std::vector<std::string> rowFirst = good;
  rowFirst.insert(rowFirst.begin(), "|" + cells80 + "|");
  EXPECT_EQ(ParseScreenSource(Join(rowFirst), out), "line 1: row before the first layer heading");
}

TEST(ScreenSource, CommentsBlankLinesAndCrlfAreIgnored) {
  std::vector<std::string> lines = BlankSourceLines();
  ScreenBytes plain{};
  ASSERT_EQ(ParseScreenSource(Join(lines), plain), "");
  std::string text = "; a picture\n\n";
  // Every line, rulers and the blank separators included, gets a CRLF ending and a note after it,
  // so notes also fall between the rows of a layer and must not count as rows.
  for (const std::string& line : lines) text += line + "\r\n; note\n";
  ScreenBytes noted{};
  ASSERT_EQ(ParseScreenSource(text, noted), "");
  // The plain image holds blanks in attribute 0x07, so a zeroed array that the parser never filled
  // could not compare equal.
  EXPECT_TRUE(noted == plain);
}

}  // namespace
