// The menu as last shown, which the help screen and the forms put back. A room of its own, so
// that the menu and the form need not include each other.
#pragma once

#include "display/console.h"
#include "record/application_record.h"

// The whole screen as last shown with each division highlighted, by DivisionId - 1.
extern ScreenImage savedMenuImages[kDivisionCount];
