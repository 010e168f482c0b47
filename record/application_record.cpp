/*
 * Holds the run's one record, sets its starting state and finds a division's flag and answers by
 * id.
 */
#include "record/application_record.h"

#include "record/divisions.h"

ApplicationRecord record{};

// Leaves the answer texts and promptDivision as they were.
void InitApplicationRecord() {
  record.selectedDivision = Ansi;
  record.bbsQuestionState = kNotYet;
  record.genericInfoState = kNotYet;
  record.outputFile = -1;
  for (const Division& d : kDivisions) record.*d.applied = kNotYet;
}

ProgressFlag& AppliedFlag(ApplicationRecord& r, DivisionId d) { return r.*DivisionOf(d).applied; }

// Ids start at 1, so Music (5) is at index 4.
DivisionAnswers& AnswersOf(ApplicationRecord& r, DivisionId d) { return r.divisionAnswers[d - 1]; }
const DivisionAnswers& AnswersOf(const ApplicationRecord& r, DivisionId d) {
  return r.divisionAnswers[d - 1];
}
