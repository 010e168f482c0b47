// Everything one run gathers, in one process-wide record.
#pragma once
#include <cstdint>

#include "display/text.h"

// Numbering starts at 1, so a zeroed value names no division and array positions are one less:
// Music, 5, is divisionAnswers[4].
enum DivisionId : int16_t {
  Ansi = 1,
  Ascii = 2,
  HiRes = 3,
  Literature = 4,
  Music = 5,
  Coding = 6,
  Internet = 7,
};
// Sizes divisionAnswers and kDivisions alike; raised without a new row, the table's last id would
// be 0 and its static_assert would fail.
constexpr int kDivisionCount = 7;

// 1 = not yet, 2 = done; never back from 2 within a run.
using ProgressFlag = uint16_t;
constexpr ProgressFlag kNotYet = 1;
constexpr ProgressFlag kDone = 2;

struct GenericInfo {
  AnswerText handle;
  AnswerText realName;
  AnswerText voiceNumber;
};

// One shape serves every division, so meanings shift with the form: for Coding, programs holds
// languages; for Internet, style holds the answer about WWW, FTP and IRC.
struct DivisionAnswers {
  AnswerText previousAffiliations1;
  AnswerText previousAffiliations2;
  AnswerText currentAffiliations1;
  AnswerText currentAffiliations2;
  AnswerText programs;
  AnswerText lengthOfTime;
  AnswerText rating;
  AnswerText style;
};

struct BbsInfo {
  AnswerText bbsName;
  AnswerText bbsNumber;
  AnswerText bbsAffiliations1;
  AnswerText bbsAffiliations2;
  AnswerText messageNetworks1;
  AnswerText messageNetworks2;
  AnswerText telnet;
  AnswerText runningLength;
};

struct ApplicationRecord {
  int16_t selectedDivision;
  // InitApplicationRecord leaves this alone, so it starts at 0, which is no DivisionId.
  uint16_t promptDivision;
  ProgressFlag bbsQuestionState;
  ProgressFlag genericInfoState;
  Text<80> outputFileName;
  ProgressFlag ansiApplied;
  ProgressFlag asciiApplied;
  ProgressFlag hiResApplied;
  ProgressFlag literatureApplied;
  ProgressFlag codingApplied;  // declared before Music; every list the user sees has Music first
  ProgressFlag musicApplied;
  ProgressFlag internetApplied;
  Text<3> initials;
  GenericInfo genericInfo;
  DivisionAnswers divisionAnswers[kDivisionCount];  // indexed by DivisionId - 1
  Text<3> bbsAnswer;
  BbsInfo bbsInfo;
};

extern ApplicationRecord record;

// Sets only the selection and the progress flags; a second call would keep earlier answers,
// initials and file name.
void InitApplicationRecord();

// Unchecked: d must be 1 to 7, as 0 would index before the array. The reference points into r, so
// writes through it change the record.
DivisionAnswers& AnswersOf(ApplicationRecord& r, DivisionId d);
const DivisionAnswers& AnswersOf(const ApplicationRecord& r, DivisionId d);

// The answer slots in the order they are asked and written.
inline constexpr AnswerText GenericInfo::*kGenericSlots[3] = {
    &GenericInfo::handle, &GenericInfo::realName, &GenericInfo::voiceNumber};
// Positions match PromptLabels and SectionWords: slot 4, programs, is asked on row 21 (17 + 4).
// Reorder all three together.
inline constexpr AnswerText DivisionAnswers::*kDivisionSlots[8] = {
    &DivisionAnswers::previousAffiliations1, &DivisionAnswers::previousAffiliations2,
    &DivisionAnswers::currentAffiliations1,  &DivisionAnswers::currentAffiliations2,
    &DivisionAnswers::programs,              &DivisionAnswers::lengthOfTime,
    &DivisionAnswers::rating,                &DivisionAnswers::style,
};
inline constexpr AnswerText BbsInfo::*kBbsSlots[8] = {
    &BbsInfo::bbsName,          &BbsInfo::bbsNumber,        &BbsInfo::bbsAffiliations1,
    &BbsInfo::bbsAffiliations2, &BbsInfo::messageNetworks1, &BbsInfo::messageNetworks2,
    &BbsInfo::telnet,           &BbsInfo::runningLength,
};
