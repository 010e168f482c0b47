// The run from start to end: start-up, intro, the menu, the finish.
#pragma once

// The program entry's sequence; never returns.
[[noreturn]] void RunProgram();
// From a sound program file to the menu backdrop: the record and the palette set up, the title
// shown and faded over to the menu.
void RunIntro();
