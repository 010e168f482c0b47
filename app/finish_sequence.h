// The finish after ESC at the menu: the initials, the application file, the closing screens.
#pragma once

// Ends the process: with 0 after the closing screens, or with the run-time error report when the
// file cannot be written.
[[noreturn]] void RunFinishSequence();
