/*
 * Defines the one process-wide record and readies it for a run; static zeroing leaves the flags at
 * 0, neither kNotYet nor kDone, so InitApplicationRecord must come before any test of them.
 */
#include "record/application_record.h"

ApplicationRecord record{};

void InitApplicationRecord() {
  record.selectedDivision = Ansi;
  record.bbsQuestionState = kNotYet;
  record.genericInfoState = kNotYet;
  record.ansiApplied = record.asciiApplied = record.hiResApplied = record.literatureApplied =
      record.codingApplied = record.musicApplied = record.internetApplied = kNotYet;
}

DivisionAnswers& AnswersOf(ApplicationRecord& r, DivisionId d) { return r.divisionAnswers[d - 1]; }
const DivisionAnswers& AnswersOf(const ApplicationRecord& r, DivisionId d) {
  return r.divisionAnswers[d - 1];
}
