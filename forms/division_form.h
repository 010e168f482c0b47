// One division's questionnaire over its form screen.
#pragma once

#include "record/application_record.h"

// Where the eight prompts stand, rows 17 to 24: the label from column 2, the division's colon at
// column 41. The BBS prompts use the same rows with the colon further left.
inline constexpr int kFirstPromptRow = 17;
inline constexpr int kLabelColumn = 2;
inline constexpr int kDivisionColonColumn = 41;

// Fades to the division's form, gathers its answers, fades back to the menu as it was.
void RunDivisionForm(DivisionId d);
// The division's eight labels and their colons on the prompt rows.
void DrawDivisionPrompts(DivisionId d);
