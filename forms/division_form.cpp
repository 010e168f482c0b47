#include "forms/division_form.h"

#include <string_view>

#include "display/console.h"
#include "display/palette_fader.h"
#include "forms/division_menu.h"
#include "resources/screen_catalogue.h"

uint8_t bbsKey;

namespace {

enum Colour : uint8_t { kBlack = 0, kLightGrey = 7, kYellow = 14, kWhite = 15 };

constexpr int kFirstPromptRow = 17;
constexpr int kLabelColumn = 2;
constexpr int kDivisionColonColumn = 41;
constexpr int kDivisionAnswerColumn = 43;
constexpr int kBbsColonColumn = 32;
constexpr int kBbsAnswerColumn = 34;
constexpr int kGenericColumn = 17;
constexpr int kGenericFirstRow = 13;
constexpr int kBbsAnswerColumnOnRow15 = 60;
constexpr int kBbsAnswerRow = 15;
constexpr uint16_t kFormFadeMs = 15;

struct DivisionForm {
  ResourceNumber screen;
  std::string_view programs, lengthOfTime, style;  // the labels of rows 21, 22 and 24
};

// By DivisionId - 1. The form screens are not numbered in this order.
constexpr DivisionForm kForms[kDivisionCount] = {
    {6, "Which programs do you use?", "How long have you been drawing ansi?",
     "What style of ansi do you draw?"},
    {7, "Which programs do you use?", "How long have you been drawing ascii?",
     "What style of ascii do you draw?"},
    {8, "Which programs do you use?", "How long have you been drawing vga?",
     "What style of vga do you draw?"},
    {12, "Which programs do you use?", "How long have you been writing lit?",
     "What style of lit do you write?"},
    {13, "Which programs do you use?", "How long have you been tracking music?",
     "What style of music do you track?"},
    {14, "Which languages do you program in?", "How long have you been programming?",
     "What kind of things do you program?"},
    {15, "Which programs are you fluent in?", "How long have you been using the Net?",
     "Are you good with WWW, FTP, and IRC?"},
};

constexpr std::string_view kBbsLabels[8] = {
    "BBS name",         "BBS number", "BBS affiliations",     "(line 2)",
    "Message networks", "(line 2)",   "Is it run on telnet?", "How long has the BBS been up?",
};

void DivisionLabels(DivisionId d, std::string_view (&labels)[8]) {
  const DivisionForm& f = kForms[d - 1];
  labels[0] = "Previous affiliations";
  labels[1] = "(line 2)";
  labels[2] = "Current affiliations";
  labels[3] = "(line 2)";
  labels[4] = f.programs;
  labels[5] = f.lengthOfTime;
  labels[6] = "Rate yourself from 1 to 10 (1 = Worst)";
  labels[7] = f.style;
}

void WriteLabels(const std::string_view (&labels)[8]) {
  SetForeground(kLightGrey);
  SetBackground(kBlack);
  for (int k = 0; k < 8; ++k) {
    MoveCursor(kLabelColumn, kFirstPromptRow + k);
    WriteText(labels[k]);
  }
}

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

}  // namespace

void ShowGenericInfo() {
  SetForeground(kWhite);
  SetBackground(kBlack);
  const AnswerText* fields[3] = {&record.genericInfo.handle, &record.genericInfo.realName,
                                 &record.genericInfo.voiceNumber};
  for (int k = 0; k < 3; ++k) {
    MoveCursor(kGenericColumn, kGenericFirstRow + k);
    WriteText(fields[k]->view());
  }
}

void ClearPromptRows() {
  for (int row = kFirstPromptRow; row < kFirstPromptRow + 8; ++row) {
    MoveCursor(1, row);
    ClearToLineEnd();
  }
}

void DrawDivisionPrompts(DivisionId d) {
  std::string_view labels[8];
  DivisionLabels(d, labels);
  WriteLabels(labels);
  WriteColons(kDivisionColonColumn);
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
    bbsKey = ReadKeyCode();
    if (bbsKey == 'Y' || bbsKey == 'y') {
      Store(record.bbsAnswer, "Yes");
      record.bbsQuestionState = kDone;
      WriteBbsAnswer("Yes");
      ClearPromptRows();
      EnterBbsInfo();
      break;
    }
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

void RunDivisionForm(DivisionId d) {
  FadeOutAt(kFormFadeMs);
  HideCursor();
  ShowScreen(kForms[d - 1].screen);
  FadeInAt(kFormFadeMs);
  SetForeground(kWhite);
  SetBackground(kBlack);
  ShowCursor();

  if (record.genericInfoState == kNotYet) {
    AnswerText* fields[3] = {&record.genericInfo.handle, &record.genericInfo.realName,
                             &record.genericInfo.voiceNumber};
    for (int k = 0; k < 3; ++k) {
      MoveCursor(kGenericColumn, kGenericFirstRow + k);
      ReadLine(*fields[k]);
    }
    record.genericInfoState = kDone;
  }
  ShowGenericInfo();
  record.promptDivision = static_cast<uint16_t>(d);
  if (record.bbsQuestionState == kNotYet) AskRunsBbs();

  WriteBbsAnswer(record.bbsAnswer.view());
  ClearPromptRows();
  DrawDivisionPrompts(d);

  SetForeground(kWhite);
  DivisionAnswers& answers = AnswersOf(record, d);
  for (int k = 0; k < 8; ++k) {
    MoveCursor(kDivisionAnswerColumn, kFirstPromptRow + k);
    ReadLine(answers.*kDivisionSlots[k]);
  }
  HideCursor();

  FadeOutAt(kFormFadeMs);
  RestoreScreen(savedMenuImages[d - 1]);
  FadeInAt(kFormFadeMs);
  AppliedFlag(record, d) = kDone;
}
