// One division's questionnaire over its form screen.
#pragma once
#include <cstdint>

#include "app/application_record.h"

extern uint8_t bbsKey;

// Fades to the division's form, gathers its answers, fades back to the menu as it was.
void RunDivisionForm(DivisionId d);
void ShowGenericInfo();
void AskRunsBbs();
void EnterBbsInfo();
void ClearPromptRows();
void DrawDivisionPrompts(DivisionId d);
