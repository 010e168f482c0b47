// The seven divisions, one row each: all that the menu, the forms and the application file know
// of a division.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "record/application_record.h"
#include "resources/screen_catalogue.h"

struct Division {
  DivisionId id;
  // The menu entry, written over the cells where the backdrop shows the same word.
  std::string_view menuText;  // with its leading and trailing blank
  int menuColumn;             // of the leading blank
  int menuRow;
  // The form: its screen and the labels of prompt rows 21, 22 and 24.
  Screen form;
  std::string_view programsPrompt, lengthOfTimePrompt, stylePrompt;
  // The section of the application file: its title, its label width and the label words of the
  // programs and style answers.
  std::string_view sectionTitle;
  std::size_t sectionLabelWidth;
  std::string_view programsWords, styleWords;
  // Set to kDone once the form is answered. A member pointer, not an index: the record's named
  // flags run Coding before Music.
  ProgressFlag ApplicationRecord::*applied;
};

// In DivisionId order, which is the order of the menu and of the file's sections.
inline constexpr Division kDivisions[kDivisionCount] = {
    {Ansi, " ansi ", 64, 6, kAnsi, "Which programs do you use?",
     "How long have you been drawing ansi?", "What style of ansi do you draw?",
     "+ Ansi application form +", 18, "Ansi programs", "Style of ansi",
     &ApplicationRecord::ansiApplied},
    {Ascii, " ascii ", 64, 8, kAscii, "Which programs do you use?",
     "How long have you been drawing ascii?", "What style of ascii do you draw?",
     "+ Ascii application form +", 18, "Ascii programs", "Style of ascii",
     &ApplicationRecord::asciiApplied},
    {HiRes, " high-resolution ", 59, 10, kHiRes, "Which programs do you use?",
     "How long have you been drawing vga?", "What style of vga do you draw?",
     "+ High-resolution application form +", 18, "Hi-Res programs", "Style of Hi-Res",
     &ApplicationRecord::hiResApplied},
    {Literature, " literature ", 61, 12, kLiterature, "Which programs do you use?",
     "How long have you been writing lit?", "What style of lit do you write?",
     "+ Literature application form +", 19, "Writing programs", "Style of writing",
     &ApplicationRecord::literatureApplied},
    {Music, " music ", 63, 14, kMusic, "Which programs do you use?",
     "How long have you been tracking music?", "What style of music do you track?",
     "+ Music application form +", 18, "Music programs", "Style of music",
     &ApplicationRecord::musicApplied},
    {Coding, " coding ", 63, 16, kCoding, "Which languages do you program in?",
     "How long have you been programming?", "What kind of things do you program?",
     "+ Coding application form +", 20, "Coding languages", "Kinds of programs",
     &ApplicationRecord::codingApplied},
    {Internet, " internet ", 62, 18, kInternet, "Which programs are you fluent in?",
     "How long have you been using the Net?", "Are you good with WWW, FTP, and IRC?",
     "+ Internet application form +", 20, "Internet programs", "WWW, FTP, IRC?",
     &ApplicationRecord::internetApplied},
};

static_assert(
    [] {
      for (int k = 0; k < kDivisionCount; ++k) {
        if (kDivisions[k].id != k + 1) return false;
      }
      return true;
    }(),
    "kDivisions is indexed by DivisionId - 1");

constexpr const Division& DivisionOf(DivisionId d) { return kDivisions[d - 1]; }

// The division's applied flag, found through its row.
inline ProgressFlag& AppliedFlag(ApplicationRecord& r, DivisionId d) {
  return r.*DivisionOf(d).applied;
}

// The labels of the form's eight prompt rows, 17 to 24, one per answer slot.
constexpr std::array<std::string_view, 8> PromptLabels(const Division& d) {
  return {"Previous affiliations", "(line 2)", "Current affiliations", "(line 2)",
          d.programsPrompt,        d.lengthOfTimePrompt, "Rate yourself from 1 to 10 (1 = Worst)",
          d.stylePrompt};
}

// The label words of the file section's eight answers; a blank is a second line.
constexpr std::array<std::string_view, 8> SectionWords(const Division& d) {
  return {"Previous affils", "", "Current affils", "", d.programsWords, "Length of time",
          "Rating (1-10)",   d.styleWords};
}
