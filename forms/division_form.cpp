/*
 * Runs one division's form: a faded screen change, a round of line input, and a fade back to the
 * saved menu image. Answers go straight into the shared record, whose state flags let the general
 * details and the BBS question be skipped once answered; they are then only shown. The BBS prompts
 * borrow the division's rows 17 to 24, so those rows are cleared and redrawn before the division's
 * own eight answers are read.
 */
#include "forms/division_form.h"

#include <array>
#include <string_view>

#include "display/console.h"
#include "display/palette_fader.h"
#include "display/spoken.h"
#include "forms/menu_images.h"
#include "record/divisions.h"
#include "resources/screen_catalogue.h"

namespace {

constexpr int kDivisionAnswerColumn = 43;
// The longest BBS label has 29 characters and so spans columns 2 to 30, which leaves column 31
// blank before this colon.
constexpr int kBbsColonColumn = 32;
constexpr int kBbsAnswerColumn = 34;
constexpr int kGenericColumn = 17;
constexpr int kGenericFirstRow = 13;
constexpr int kBbsAnswerColumnOnRow15 = 60;
constexpr int kBbsAnswerRow = 15;
constexpr uint16_t kFormFadeMs = 15;

constexpr std::array<std::string_view, 8> kBbsLabels = {
    "BBS name",         "BBS number", "BBS affiliations",     "(line 2)",
    "Message networks", "(line 2)",   "Is it run on telnet?", "How long has the BBS been up?",
};

void WriteLabels(const std::array<std::string_view, 8>& labels) {
  SetForeground(kLightGrey);
  SetBackground(kBlack);
  for (int k = 0; k < 8; ++k) {
    MoveCursor(kLabelColumn, kFirstPromptRow + k);
    WriteText(labels[k]);
  }
}

// Sets only the foreground; the background stays the black that WriteLabels left, so the labels
// come first.
void WriteColons(int column) {
  for (int row = kFirstPromptRow; row < kFirstPromptRow + 8; ++row) {
    MoveCursor(column, row);
    SetForeground(kYellow);
    WriteChar(':');
  }
}

void WriteBbsAnswer(std::string_view answer) {
  SetForeground(kWhite);
  MoveCursor(kBbsAnswerColumnOnRow15, kBbsAnswerRow);
  WriteText(answer);
}

void ShowGenericInfo() {
  SetForeground(kWhite);
  SetBackground(kBlack);
  for (int k = 0; k < 3; ++k) {
    MoveCursor(kGenericColumn, kGenericFirstRow + k);
    WriteText((record.genericInfo.*kGenericSlots[k]).view());
  }
}

// The blanks take the current colours, so the background must already be black.
void ClearPromptRows() {
  for (int row = kFirstPromptRow; row < kFirstPromptRow + 8; ++row) {
    MoveCursor(1, row);
    ClearToLineEnd();
  }
}

void EnterBbsInfo() {
  WriteLabels(kBbsLabels);
  WriteColons(kBbsColonColumn);
  SetForeground(kWhite);
  for (int k = 0; k < 8; ++k) {
    MoveCursor(kBbsAnswerColumn, kFirstPromptRow + k);
    ReadLine(record.bbsInfo.*kBbsSlots[k]);
  }
}

void AskRunsBbs() {
  // Keys are judged one code at a time: an extended key's lead-in 0 is refused and its second
  // code judged like a typed character.
  for (;;) {
    SetForeground(kWhite);
    SetBackground(kBlack);
    MoveCursor(kBbsAnswerColumnOnRow15, kBbsAnswerRow);
    SayLine(kBbsAnswerColumnOnRow15, kBbsAnswerRow, "");
    const uint8_t bbsKey = ReadKeyCode();
    if (bbsKey == 'Y' || bbsKey == 'y') {
      Store(record.bbsAnswer, "Yes");
      record.bbsQuestionState = kDone;
      WriteBbsAnswer("Yes");
      ClearPromptRows();
      EnterBbsInfo();
      break;
    }
    // Enter alone means No; codes other than these and Y go round the loop again.
    if (bbsKey == 'N' || bbsKey == 'n' || bbsKey == 13) {
      Store(record.bbsAnswer, "No");
      record.bbsQuestionState = kDone;
      WriteBbsAnswer("No");
      break;
    }
  }
  ClearPromptRows();
  DrawDivisionPrompts(static_cast<DivisionId>(record.promptDivision));
}

}  // namespace

void DrawDivisionPrompts(DivisionId d) {
  WriteLabels(PromptLabels(DivisionOf(d)));
  WriteColons(kDivisionColonColumn);
}

void RunDivisionForm(DivisionId d) {
  FadeOutAt(kFormFadeMs);
  HideCursor();
  // Drawn while the palette is black, so the change of screen is not seen.
  ShowScreen(DivisionOf(d).form);
  FadeInAt(kFormFadeMs);
  SetForeground(kWhite);
  SetBackground(kBlack);
  ShowCursor();

  if (record.genericInfoState == kNotYet) {
    for (int k = 0; k < 3; ++k) {
      MoveCursor(kGenericColumn, kGenericFirstRow + k);
      ReadLine(record.genericInfo.*kGenericSlots[k]);
    }
    record.genericInfoState = kDone;
  }
  ShowGenericInfo();
  // AskRunsBbs redraws the prompts from this field, so it is set before the call.
  record.promptDivision = static_cast<uint16_t>(d);
  if (record.bbsQuestionState == kNotYet) AskRunsBbs();

  WriteBbsAnswer(record.bbsAnswer.view());
  ClearPromptRows();
  DrawDivisionPrompts(d);

  // Drawing the colons left the foreground yellow, and typed answers echo in the current colour.
  SetForeground(kWhite);
  DivisionAnswers& answers = AnswersOf(record, d);
  for (int k = 0; k < 8; ++k) {
    MoveCursor(kDivisionAnswerColumn, kFirstPromptRow + k);
    ReadLine(answers.*kDivisionSlots[k]);
  }
  HideCursor();

  FadeOutAt(kFormFadeMs);
  // The menu loop saved this image, with d highlighted, before reading the key that opened the
  // form.
  RestoreScreen(savedMenuImages[d - 1]);
  FadeInAt(kFormFadeMs);
  AppliedFlag(record, d) = kDone;
}
