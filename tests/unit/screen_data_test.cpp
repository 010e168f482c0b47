// The thirteen screen images as shipped: the cells the program depends on, the rules every
// screen keeps, and that the menu and the forms, drawn over them by the program's own code on
// the test PC, change no cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "forms/division_form.h"
#include "forms/division_menu.h"
#include "pc/pc.h"
#include "record/application_record.h"
#include "record/divisions.h"
#include "record/home_board.h"
#include "resources/screen_catalogue.h"
#include "tests/test_pc/project_screens.h"
#include "tests/test_pc/test_host.h"

namespace {

// A screen's 4000 bytes, character then attribute, row by row, as the PC holds them.
using ScreenBytes = std::array<unsigned char, kScreenBytes>;

const std::filesystem::path kScreenDir =
    std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "resources" / "screens";

// Ties a screen's number to its file name, which is stored without extension so that PathOf can
// add one.
struct ScreenFile {
  Screen screen;
  const char* name;
};

// The tests that loop over all screens take them from here, so a screen left out of this table
// escapes the common rules. The two digits that open each name must equal the screen's number,
// which a test below checks.
constexpr ScreenFile kScreens[] = {
    {kTitle, "03-title"},           {kJoined, "04-joined"}, {kMenu, "05-menu"},
    {kAnsi, "06-ansi"},             {kAscii, "07-ascii"},   {kHiRes, "08-hires"},
    {kHelp, "09-help"},             {kSend, "10-send"},     {kFinal, "11-final"},
    {kLiterature, "12-literature"}, {kMusic, "13-music"},   {kCoding, "14-coding"},
    {kInternet, "15-internet"},
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A screen missing from kScreens gives an empty path. Reading that yields no data, so Load ends
// with its all-zero image and does not stop the test by itself.
std::filesystem::path PathOf(Screen screen, const char* extension) {
  for (const ScreenFile& file : kScreens) {
    if (file.screen == screen) return kScreenDir / (std::string(file.name) + extension);
  }
  return {};
}

// The image of the screen; an all-zero image (which fails every check) if the file is not 4000
// bytes.
ScreenBytes Load(Screen screen) {
  const std::string data = ReadFile(PathOf(screen, ".bin"));
  ScreenBytes image{};
  if (data.size() == kScreenBytes) {
    for (std::size_t i = 0; i < kScreenBytes; ++i) {
      // char may be signed, so the cast is what keeps codes such as 219 in the range 128..255.
      image[i] = static_cast<unsigned char>(data[i]);
    }
  }
  return image;
}

// Takes a 1-based column and row: column 9 of row 7 is 2 * (6 * 80 + 8) = 976. The range is not
// checked, and column 0 would land on the last cell of the row before, so callers keep within the
// screen or go through IsChar.
std::size_t CellIndex(int column, int row) {
  return 2 * static_cast<std::size_t>((row - 1) * kColumns + (column - 1));
}

unsigned char CharAt(const ScreenBytes& s, int column, int row) {
  return s[CellIndex(column, row)];
}

// The low four bits are the foreground, bits 4 to 6 the background and bit 7 is blink. The checks
// below that shift right by 4 therefore compare background and blink together.
unsigned char AttrAt(const ScreenBytes& s, int column, int row) {
  return s[CellIndex(column, row) + 1];
}

// The foreground is ignored because a blank does not show it: a blank in 0x07 passes, one in 0x17
// fails. A blinking blank fails too, since the blink bit survives the shift.
bool BlankOnBlack(const ScreenBytes& s, int column, int row) {
  return CharAt(s, column, row) == ' ' && (AttrAt(s, column, row) >> 4) == 0;
}

// What the test PC shows now.
ScreenBytes Shown() {
  // Returns a copy, so a result taken before a drawing call is not altered by it.
  ScreenBytes s{};
  std::copy(std::begin(pc.screen), std::end(pc.screen), s.begin());
  return s;
}

// A run of text in one row and one attribute, starting at a 1-based cell. The text is only a view,
// so the string behind it must outlive the entry, and it must fit in its row because nothing wraps
// it.
struct FixedText {
  Screen screen;
  int column;
  int row;
  std::string_view text;
  unsigned char attribute;
};

// A blank shows only its background, so for blanks only that is compared.
void ExpectText(const ScreenBytes& s, const FixedText& t) {
  for (std::size_t i = 0; i < t.text.size(); ++i) {
    const int column = t.column + static_cast<int>(i);
    const auto want = static_cast<unsigned char>(t.text[i]);
    SCOPED_TRACE("screen " + std::to_string(t.screen) + " column " + std::to_string(column) +
                 " row " + std::to_string(t.row) + " of \"" + std::string(t.text) + "\"");
    EXPECT_EQ(CharAt(s, column, t.row), want);
    if (want == ' ') {
      // For a text in 0x0E, a blank stored as 0x07 is accepted since both backgrounds are 0, while
      // a letter must be 0x0E exactly.
      EXPECT_EQ(AttrAt(s, column, t.row) >> 4, t.attribute >> 4);
    } else {
      EXPECT_EQ(AttrAt(s, column, t.row), t.attribute);
    }
  }
}

// Compares positions only and never looks at the entry's screen, so the list has to be narrowed to
// one screen first, as TextsOf does. A text at column 54 with four characters covers columns 54 to
// 57.
bool Covered(const std::vector<FixedText>& texts, int column, int row) {
  for (const FixedText& t : texts) {
    if (t.row == row && column >= t.column &&
        column < t.column + static_cast<int>(t.text.size())) {
      return true;
    }
  }
  return false;
}

// Every cell of the rectangle not under one of the texts is blank on black.
void ExpectBlankElsewhere(const ScreenBytes& s, Screen screen, const std::vector<FixedText>& texts,
                          int firstColumn, int firstRow, int lastColumn, int lastRow) {
  // Both ends of the rectangle are included. With an empty list of texts, every cell in it must be
  // blank on black.
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = firstColumn; column <= lastColumn; ++column) {
      if (Covered(texts, column, row)) continue;
      EXPECT_TRUE(BlankOnBlack(s, column, row))
          << "screen " << screen << " column " << column << " row " << row << " holds "
          << int{CharAt(s, column, row)} << " in attribute " << int{AttrAt(s, column, row)};
    }
  }
}

// Keeps the order of the full list. The entries are copied, but their views still point at the
// original strings.
std::vector<FixedText> TextsOf(const std::vector<FixedText>& all, Screen screen) {
  std::vector<FixedText> result;
  for (const FixedText& t : all) {
    if (t.screen == screen) result.push_back(t);
  }
  return result;
}

// --- menu backdrop ---

constexpr unsigned char kEntryAttribute = 0x01;
// Unlike kEntryAttribute, this has a background other than 0, so ExpectText also demands
// background 1 under the blanks inside the highlighted entry.
constexpr unsigned char kHighlightAttribute = 0x1E;

// --- form screens ---

// Every text of rows 12 to 25, the program's prompt labels among them; all other cells there are
// blank on black.
std::vector<FixedText> FormRowTexts(const Division& division) {
  // The screen number comes from the division, so the same list serves each form: the handle,
  // name, voice and BBS lines are fixed, and only the eight prompt labels differ.
  const Screen n = division.form;
  std::vector<FixedText> texts = {
      {n, 2, 13, "Handle", 0x07},       {n, 15, 13, ":", 0x0E},
      {n, 2, 14, "Real name", 0x07},    {n, 15, 14, ":", 0x0E},
      {n, 2, 15, "Voice number", 0x07}, {n, 15, 15, ":", 0x0E},
      {n, 34, 15, "Do you run a BBS? [y/N]", 0x07}, {n, 58, 15, ":", 0x0E},
  };
  const auto labels = PromptLabels(division);
  for (int i = 0; i < 8; ++i) {
    // Prompt i stands i rows below kFirstPromptRow, its label in one column and its colon in
    // another. The cells between and after them are not listed, which is what makes
    // ExpectBlankElsewhere insist that they are blank.
    const int row = kFirstPromptRow + i;
    texts.push_back({n, kLabelColumn, row, labels[static_cast<std::size_t>(i)], 0x07});
    texts.push_back({n, kDivisionColonColumn, row, ":", 0x0E});
  }
  return texts;
}

// The title block: texts found anywhere in their row, with blanks on both sides.
struct TitleLine {
  // No column is stored: the test searches the row for the text, so a title may move sideways in
  // its row but not to another row.
  Screen screen;
  int row;
  std::string_view text;
};

// Eight dashes with single blanks between them, 15 columns wide. It contains kRule6, so finding
// the shorter rule does not prove that the row holds only six dashes; the title test looks for a
// further dash for that reason.
constexpr std::string_view kRule8 = "- - - - - - - -";
constexpr std::string_view kRule6 = "- - - - - -";

// The blocks are not all alike: the internet form has its lines one row lower than the others, and
// the music form splits its title over more rows between shorter rules.
constexpr TitleLine kTitleLines[] = {
    {kAnsi, 3, kRule8}, {kAnsi, 5, "Varnoleth Application"}, {kAnsi, 6, "Generator v2.0"},
    {kAnsi, 8, "Ansi application form"}, {kAnsi, 10, kRule8},
    {kAscii, 3, kRule8}, {kAscii, 5, "Varnoleth Application"}, {kAscii, 6, "Generator v2.0"},
    {kAscii, 8, "Ascii application form"}, {kAscii, 10, kRule8},
    {kHiRes, 3, kRule8}, {kHiRes, 5, "Varnoleth Application"}, {kHiRes, 6, "Generator v2.0"},
    {kHiRes, 8, "HiRes application form"}, {kHiRes, 10, kRule8},
    {kLiterature, 3, kRule8}, {kLiterature, 5, "Varnoleth Application"},
    {kLiterature, 6, "Generator v2.0"}, {kLiterature, 8, "Literature application form"},
    {kLiterature, 10, kRule8},
    {kMusic, 3, kRule6}, {kMusic, 4, "Varnoleth"}, {kMusic, 5, "AppGen v2.0"},
    {kMusic, 7, "Music"}, {kMusic, 8, "application"}, {kMusic, 9, "form"}, {kMusic, 10, kRule6},
    {kCoding, 3, kRule8}, {kCoding, 5, "Varnoleth Application"}, {kCoding, 6, "Generator v2.0"},
    {kCoding, 8, "Code application form"}, {kCoding, 10, kRule8},
    {kInternet, 4, kRule8}, {kInternet, 6, "Varnoleth Application"},
    {kInternet, 7, "Generator v2.0"}, {kInternet, 9, "Internet application form"},
    {kInternet, 11, kRule8},
};

// Column of the first occurrence of text in the row, 0 if none.
int FindInRow(const ScreenBytes& s, int row, std::string_view text) {
  // The last column where the text still fits: nine characters can start at column 72 at the
  // latest, filling 72 to 80. A text longer than the row makes this less than 1, so the loop does
  // not run and the result is 0.
  const int last = kColumns - static_cast<int>(text.size()) + 1;
  for (int column = 1; column <= last; ++column) {
    bool match = true;
    for (std::size_t i = 0; i < text.size() && match; ++i) {
      // Only characters are compared here. The callers pass the column found to ExpectText, which
      // checks the attributes.
      match = CharAt(s, column + static_cast<int>(i), row) == static_cast<unsigned char>(text[i]);
    }
    if (match) return column;
  }
  return 0;
}

// The column is tested first, so a neighbour off either edge of the row gives false without CharAt
// being called. The callers can then ask for column - 2 or end + 1 freely.
bool IsChar(const ScreenBytes& s, int column, int row, char c) {
  return column >= 1 && column <= kColumns &&
         CharAt(s, column, row) == static_cast<unsigned char>(c);
}

// --- the fixed texts of the menu, help, send and final screens ---

const std::string kHomeBoardLine =
    std::string(kHomeBoardName) + " " + std::string(kHomeBoardNumber) + ".";

// One entry holds a view of kHomeBoardLine, so that string must stay defined above this list, as
// objects in one file are initialised in order. Being built from the home board constants, it also
// makes the final screen's image fail when those change without it. Trailing blanks count as
// cells: "Varnoleth " fills columns 1 to 10, and "funk" follows at 11.
const std::vector<FixedText> kFixedTexts = {
    {kMenu, 58, 22, "Varnoleth AppGen v2.0", 0x0F},
    {kMenu, 58, 23, "code Zolt  art Mirra", 0x07},

    {kHelp, 7, 4, "Varnoleth application generator v2.0 help file ", 0x0E},
    {kHelp, 54, 4, "(F1)", 0x06},
    {kHelp, 8, 7, "UP", 0x0F},
    {kHelp, 8, 9, "DOWN", 0x0F},
    {kHelp, 8, 11, "ENTER", 0x0F},
    {kHelp, 8, 13, "ESCAPE", 0x0F},
    {kHelp, 17, 7, "---", 0x08},
    {kHelp, 17, 9, "---", 0x08},
    {kHelp, 17, 11, "---", 0x08},
    {kHelp, 17, 13, "---", 0x08},
    {kHelp, 23, 7, "moves up one selection", 0x07},
    {kHelp, 23, 9, "moves down selection", 0x07},
    {kHelp, 23, 11, "executes application of selected division", 0x07},
    {kHelp, 23, 13, "quits program", 0x07},
    {kHelp, 8, 21, "press enter to return", 0x0E},

    {kSend, 9, 2, "Whoah, hold up a second there, trooper.", 0x07},
    {kSend, 9, 4, "First you have to get the application to one of the varn division", 0x07},
    {kSend, 9, 5, "heads. Here is a list of them:", 0x07},
    {kSend, 9, 16, "After you send your application (and a good enough number of samples", 0x07},
    {kSend, 9, 17, "of your most recent possible work) to one of these people (or any", 0x07},
    {kSend, 9, 18, "varn member that is willing to courier it to one of these people)", 0x07},
    {kSend, 9, 19, "then please wait for one of these people to contact you about your", 0x07},
    {kSend, 9, 20, "application.", 0x07},
    {kSend, 9, 22, "Remember, just because a division head is listed up there, doesn't", 0x07},
    {kSend, 9, 23, "mean you can't send it to that person just because they don't head", 0x07},
    {kSend, 9, 24, "the division that you are applying for.", 0x07},

    {kFinal, 1, 2, "Please archive your application forms up with a few samples of your work and",
     0x07},
    {kFinal, 1, 3, "send it to any of the people listed earlier, or to the Varnoleth WHQ,", 0x07},
    {kFinal, 1, 4, kHomeBoardLine, 0x07},
    {kFinal, 1, 6, "Varnoleth ", 0x07},
    {kFinal, 11, 6, "funk", 0x0D},
};

// The order is that of the send screen's rows: entry i is expected in row 7 + i, from "founder" in
// row 7 to "internet" in row 14.
constexpr std::string_view kHeadRoles[] = {"founder", "ansi",  "ascii",  "hi-resolution",
                                           "lit",     "music", "coding", "internet"};

// Accepts printable ASCII and, from code page 437, the three shades (176 to 178), the full block
// (219) and the half blocks (220 to 223). Control codes, 127, line drawing and accented letters
// are refused.
bool AllowedCharacter(unsigned char c) {
  if (c >= 32 && c <= 126) return true;
  switch (c) {
    case 176: case 177: case 178: case 219: case 220: case 221: case 222: case 223:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(ScreenData, EveryScreenKeepsTheCommonRules) {
  for (const ScreenFile& file : kScreens) {
    SCOPED_TRACE(file.name);
    // The file is read here as well as in Load, because Load turns a wrong size into a zeroed
    // image and the real cause would be lost.
    const std::string data = ReadFile(PathOf(file.screen, ".bin"));
    ASSERT_EQ(data.size(), kScreenBytes);
    const ScreenBytes s = Load(file.screen);
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        EXPECT_EQ(AttrAt(s, column, row) & 0x80, 0) << "blink at " << column << "," << row;
        EXPECT_TRUE(AllowedCharacter(CharAt(s, column, row)))
            << int{CharAt(s, column, row)} << " at " << column << "," << row;
      }
    }
    for (int column = 1; column <= kColumns; ++column) {
      EXPECT_TRUE(BlankOnBlack(s, column, 25)) << "row 25 column " << column;
    }
  }
}

TEST(ScreenData, EachScreenIsNumberedLikeItsFile) {
  for (const ScreenFile& file : kScreens) {
    // Takes the first two characters of the name, so "03-title" gives 3. stoi reads base 10 by
    // default, so "08" and "09" are not taken for octal.
    EXPECT_EQ(std::stoi(std::string(file.name, 2)), int{file.screen}) << file.name;
  }
}

TEST(ScreenData, FixedTextsStandInTheirCellsAndColours) {
  for (const FixedText& t : kFixedTexts) ExpectText(Load(t.screen), t);
}

// On the send screen, three rectangles surround the list of heads: the rows above it, the rows
// below it and the eight columns to its left. The list itself, from column 9, is left to the test
// of the division heads.
TEST(ScreenData, TextScreensHoldNothingButTheirTexts) {
  // The send and final screens are text on black; on the send screen rows 7-14 hold the heads.
  ExpectBlankElsewhere(Load(kFinal), kFinal, TextsOf(kFixedTexts, kFinal), 1, 1, 80, 25);
  const ScreenBytes send = Load(kSend);
  const std::vector<FixedText> texts = TextsOf(kFixedTexts, kSend);
  ExpectBlankElsewhere(send, kSend, texts, 1, 1, 80, 6);
  ExpectBlankElsewhere(send, kSend, texts, 1, 15, 80, 25);
  ExpectBlankElsewhere(send, kSend, {}, 1, 7, 8, 14);
}

TEST(ScreenData, DivisionHeadsAreListedRoleHandleAndAddress) {
  const ScreenBytes s = Load(kSend);
  for (int i = 0; i < 8; ++i) {
    const int row = 7 + i;
    SCOPED_TRACE("row " + std::to_string(row));
    std::string line;
    // Gathers the row from column 9 to the edge as text while checking colours on the way:
    // characters must be 0x0F, and blanks need only a black background.
    for (int column = 9; column <= kColumns; ++column) {
      line += static_cast<char>(CharAt(s, column, row));
      if (CharAt(s, column, row) != ' ') EXPECT_EQ(AttrAt(s, column, row), 0x0F);
      else EXPECT_EQ(AttrAt(s, column, row) >> 4, 0);
    }
    // Drops the padding after the entry. On an entirely blank row the search gives npos, and npos
    // + 1 wraps to 0, so the line becomes empty and the role check below fails.
    line.erase(line.find_last_not_of(' ') + 1);
    const std::string head = std::string(kHeadRoles[i]) + " - ";
    ASSERT_EQ(line.substr(0, head.size()), head) << line;
    const std::size_t open = line.find(" (");
    // Must hold before the two substr calls, which compute with this position. In "ansi - nick ("
    // the head takes 7 characters and the bracket's blank is at 11, so the handle is the 4
    // characters from 7, and the address starts at 13.
    ASSERT_NE(open, std::string::npos) << line;
    const std::string handle = line.substr(head.size(), open - head.size());
    // The closing bracket stays on the end of the address, which is why the check below expects
    // ')' as its last character.
    const std::string address = line.substr(open + 2);
    EXPECT_FALSE(handle.empty()) << line;
    EXPECT_EQ(handle.find(' '), std::string::npos) << line;
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(address.back(), ')') << line;
    const std::size_t at = address.find('@');
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_GT(at, 0u) << line;
    // The search starts at the '@', so a dot that occurs only before it does not count.
    EXPECT_NE(address.find('.', at), std::string::npos) << line;
    EXPECT_EQ(address.find(' '), std::string::npos) << line;
  }
}

TEST(ScreenData, HelpScreenIsItsTextsAndMagentaCorners) {
  const ScreenBytes s = Load(kHelp);
  const std::vector<FixedText> texts = TextsOf(kFixedTexts, kHelp);
  // Between the corners: only the texts.
  ExpectBlankElsewhere(s, kHelp, texts, 9, 1, 71, 25);
  ExpectBlankElsewhere(s, kHelp, texts, 1, 5, 80, 20);
  ExpectBlankElsewhere(s, kHelp, texts, 80, 1, 80, 25);
  // The corners: magenta shading on black, and something in each.
  struct Corner {
    int firstColumn;
    int firstRow;
  };
  for (const Corner corner : {Corner{1, 1}, Corner{72, 1}, Corner{1, 21}, Corner{72, 21}}) {
    int drawn = 0;
    for (int row = corner.firstRow; row < corner.firstRow + 4; ++row) {
      for (int column = corner.firstColumn; column < corner.firstColumn + 8; ++column) {
        // Some help texts reach into a corner, such as "press enter to return" from column 8 of
        // row 21. Their cells are skipped, so they neither break the colour rule nor count as
        // drawing.
        if (Covered(texts, column, row) || CharAt(s, column, row) == ' ') continue;
        ++drawn;
        const unsigned char attribute = AttrAt(s, column, row);
        EXPECT_TRUE(attribute == 0x05 || attribute == 0x0D)
            << "column " << column << " row " << row << " attribute " << int{attribute};
      }
    }
    // A corner left blank would pass the colour check without a single comparison, so at least one
    // drawn cell is required.
    EXPECT_GT(drawn, 0) << "corner at " << corner.firstColumn << "," << corner.firstRow;
  }
}

TEST(ScreenData, MenuBackdropShowsTheEntriesInTheListArea) {
  const ScreenBytes s = Load(kMenu);
  std::vector<FixedText> entries;
  for (const Division& d : kDivisions) {
    // The image already shows the Ansi entry highlighted, the state in which the menu test below
    // finds the program. A different initial selection would need a different image.
    entries.push_back({kMenu, d.menuColumn, d.menuRow, d.menuText,
                       d.id == Ansi ? kHighlightAttribute : kEntryAttribute});
  }
  for (const FixedText& t : entries) ExpectText(s, t);
  ExpectBlankElsewhere(s, kMenu, entries, 59, 5, 76, 20);
}

TEST(ScreenData, MenuDrawnOverTheBackdropWithAnsiSelectedChangesNoCell) {
  TestHost host;
  StartAtMenuBackdrop(host);
  const ScreenBytes backdrop = Load(kMenu);
  // Checked before anything is drawn, so that a failure after HighlightSelection can only come
  // from the drawing and not from a wrong backdrop.
  ASSERT_TRUE(Shown() == backdrop);
  // Only the Ansi entry is highlighted in the image; with another division selected, the
  // comparison below would mean nothing.
  ASSERT_EQ(record.selectedDivision, Ansi);
  HighlightSelection();
  EXPECT_TRUE(Shown() == backdrop);
}

TEST(ScreenData, FormRowsHoldTheLabelsAndBlankAnswerCells) {
  for (const Division& division : kDivisions) {
    const ScreenBytes s = Load(division.form);
    const std::vector<FixedText> texts = FormRowTexts(division);
    for (const FixedText& t : texts) ExpectText(s, t);
    // Everything outside the texts must be blank, which includes the cells after each colon where
    // the answers go.
    ExpectBlankElsewhere(s, division.form, texts, 1, 12, 80, 25);
  }
}

TEST(ScreenData, DivisionPromptsDrawnOverTheirFormChangeNoCell) {
  TestHost host;
  StartTestPc(host);
  // Has to come before the first ShowScreen, so that the test PC shows the project's own images.
  UseProjectScreens();
  for (const Division& division : kDivisions) {
    SCOPED_TRACE("screen " + std::to_string(division.form));
    const ScreenBytes screen = Load(division.form);
    ShowScreen(division.form);
    // One test PC serves all divisions, so this also shows that each screen fully replaces the
    // prompts and picture of the one before.
    ASSERT_TRUE(Shown() == screen);
    DrawDivisionPrompts(division.id);
    EXPECT_TRUE(Shown() == screen);
  }
}

TEST(ScreenData, FormTitleBlocksStandInTheirRows) {
  for (const TitleLine& t : kTitleLines) {
    SCOPED_TRACE("screen " + std::to_string(t.screen) + " row " + std::to_string(t.row) +
                 " \"" + std::string(t.text) + "\"");
    const ScreenBytes s = Load(t.screen);
    const int column = FindInRow(s, t.row, t.text);
    // 0 means the text is nowhere in the row; stopping here keeps column 0 out of the cell lookups
    // below.
    ASSERT_GT(column, 0);
    const int end = column + static_cast<int>(t.text.size());
    // The title words start with a letter, so a leading dash is enough to tell a rule, expected in
    // 0x0F, from words, expected in 0x0E.
    const bool rule = t.text.front() == '-';
    ExpectText(s, {t.screen, column, t.row, t.text, static_cast<unsigned char>(rule ? 0x0F : 0x0E)});
    // A text that touches the edge of the screen has no neighbour on that side, so the edge itself
    // is accepted in place of a blank.
    EXPECT_TRUE(column == 1 || IsChar(s, column - 1, t.row, ' '));
    EXPECT_TRUE(end > kColumns || IsChar(s, end, t.row, ' '));
    if (rule) {  // exactly this many dashes: no further one a blank away
      // Dashes stand two columns apart, so a longer rule would have its next dash at column - 2 or
      // end + 1. For six dashes found at column 30, end is 41 and a seventh would be at 42.
      EXPECT_FALSE(IsChar(s, column - 2, t.row, '-'));
      EXPECT_FALSE(IsChar(s, end + 1, t.row, '-'));
    }
  }
}

TEST(ScreenData, PicturesCarryTheirWords) {
  // The title's shout and the joined figure's bubble name the group, black on light grey.
  const FixedText words[] = {{kTitle, 0, 0, "JOIN VARN", 0x70}, {kJoined, 0, 0, "joined VARN", 0x70}};
  // Taken by value because the search below fills in the position; column 0 in the table stands
  // for not found yet.
  for (FixedText t : words) {
    const ScreenBytes s = Load(t.screen);
    // Rows are searched from the top until FindInRow gives a column. The loop then stops with
    // t.row at the matching row, so t is complete for ExpectText, which checks the colour of the
    // words.
    for (int row = 1; row <= kRows && t.column == 0; ++row) {
      t.column = FindInRow(s, row, t.text);
      t.row = row;
    }
    ASSERT_GT(t.column, 0) << "screen " << t.screen << " lacks \"" << t.text << "\"";
    ExpectText(s, t);
  }
}

}  // namespace
