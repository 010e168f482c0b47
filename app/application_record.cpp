/*
 * Holds the one global record of the visitor's application and resets it for a run. AppliedFlag
 * and AnswersOf turn a division id into that division's progress flag or answers.
 */
#include "app/application_record.h"

ApplicationRecord record{};

void InitApplicationRecord() {
  record.selectedDivision = Ansi;
  record.bbsQuestionState = kNotYet;
  record.genericInfoState = kNotYet;
  record.outputFile = -1;
  record.ansiApplied = kNotYet;
  record.asciiApplied = kNotYet;
  record.hiResApplied = kNotYet;
  record.literatureApplied = kNotYet;
  record.codingApplied = kNotYet;
  record.musicApplied = kNotYet;
  record.internetApplied = kNotYet;
}

ProgressFlag& AppliedFlag(ApplicationRecord& r, DivisionId d) {
  switch (d) {
    case Ansi: return r.ansiApplied;
    case Ascii: return r.asciiApplied;
    case HiRes: return r.hiResApplied;
    case Literature: return r.literatureApplied;
    case Music: return r.musicApplied;
    case Coding: return r.codingApplied;
    // Internet leaves the switch for the final return, so an id outside the list gets
    // internetApplied too.
    case Internet: break;
  }
  return r.internetApplied;
}

// Ids count from 1, so division 3 is slot 2.
DivisionAnswers& AnswersOf(ApplicationRecord& r, DivisionId d) { return r.divisionAnswers[d - 1]; }
const DivisionAnswers& AnswersOf(const ApplicationRecord& r, DivisionId d) {
  return r.divisionAnswers[d - 1];
}
