// Giving the terminal back on every way out. The handlers of the signals that end the process do
// only async-signal-safe work: prebuilt restore strings, write(), poll(), tcsetattr(), re-raise.
// Stop, continue and resize reach the main flow through a self-pipe.
#pragma once
#include <termios.h>

#include <cstddef>
#include <string_view>

// The longest restore frame kept: as large as any frame.
constexpr std::size_t kRestoreFrameBytes = 128 * 1024;

// Makes the self-pipe and unblocks every signal the program relies on (a parent may have left
// them blocked, and the mask is inherited across exec). False when the pipe cannot be made.
bool PrepareSignals();
// Records the terminal state to return to and installs the handlers.
void ArmTerminalRestore(int termiosFd, const termios& original);
// Replaces the bytes written on restore to one of two terminals (the screen's, and the keyboard's
// when that is another one); kept short and built outside any handler. fd -1 writes nothing.
constexpr int kScreenRestore = 0, kKeyboardRestore = 1;
void SetRestoreSequence(int which, int fd, std::string_view bytes);
// Replaces the frame written before the restore sequences: where the terminal's palette holds the
// picture's colours, the picture drawn again in direct colours, so it keeps them once the palette
// is reset. Empty for none.
void SetRestoreFrame(std::string_view bytes);
// Writes the restore frame and sequences, reads the answers still awaited and puts the termios
// back; safe to call more than once and from a
// signal handler. A terminal that takes no output is given up on after a short while, so a stalled
// link never keeps the program from ending. Returns to raw use only through ArmTerminalRestore.
void RestoreTerminal();
// How many status answers the terminal still owes for frames sent. Before the terminal is given
// back they are read, for a short while at most, so that none lands at the shell as typed text.
void SetAnswersAwaited(int count, int waitMillis);
// Reads from the terminal until `count` status answers (ESC [ 0 n) have come or `waitMillis`
// have passed, dropping whatever else comes with them. Called by the restore; async-signal-safe.
void DropAwaitedAnswers(int fd, int count, int waitMillis);
// The read end of the self-pipe; each byte is a signal number (SIGTSTP, SIGCONT, SIGWINCH).
int SignalPipe();
// The oldest signal the pipe holds, taken from it; 0 when none is left.
int TakeForwardedSignal();
// The terminal went away. The hang-up ends the process through its handler; should it not be
// delivered, the process ends anyway rather than spin on a dead terminal.
[[noreturn]] void EndAtHangUp();
