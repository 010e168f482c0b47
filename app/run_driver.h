// The run from start to the menu: start-up, intro, hand-over to the menu.
#pragma once

#include "app/finish_sequence.h"

// The program entry's sequence; never returns.
[[noreturn]] void RunProgram();
// From a sound program file to the menu backdrop: the record and the palette set up, the title
// shown and faded over to the menu.
void RunIntro();
void FadeToMenuBackdrop();
