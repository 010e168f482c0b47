// The run from start to exit: start-up, intro, hand-over to the menu, finish sequence.
#pragma once

// The program entry's sequence; never returns.
[[noreturn]] void RunProgram();
void FadeToMenuBackdrop();
[[noreturn]] void RunFinishSequence();
