// A program started on a pseudo-terminal of its own, for the test terminal to read.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/pc.h"
#include "tests/support/emulator.h"

namespace term {

struct PtyOptions {
  std::vector<std::string> argv;  // argv[0] is a path; it is not looked up in PATH
  // Set (a value) or removed (nullopt) in the child's copy of this process's environment.
  // TERM=xterm-256color and COLORTERM=truecolor are set first; entries here override them.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string workingDirectory;  // empty: this process's
  std::vector<int> blockedSignals = {};  // blocked in the child, as a parent may leave them across exec
  Personality answers = Personality::kNone;  // which real terminal the test terminal acts as
  int rows = kRows;  // the program's screen
  int cols = kColumns;
  Theme theme = {};  // set before the program starts, as a user's theme script does
  std::optional<std::chrono::milliseconds> statusDelay = {};  // instead of the personality's
};

EmulatorSetup SetupOf(const PtyOptions& options);

struct PtyChild {
  pid_t pid = -1;
  int master = -1;  // non-blocking, close-on-exec
  int slave = -1;   // close-on-exec; the caller's to keep or close
  termios before{};  // the slave's, before the program could change it
  std::string error;  // when pid is -1
};
// Opens a pty of the options' size and starts the program on it, in a session of its own with
// the pty as its controlling terminal. An exec failure shows as exit 127. Whatever descriptors
// it returns are the caller's to close, after a failure too.
PtyChild StartOnPty(const PtyOptions& options);

// Without a terminal: stdin /dev/null, stdout and stderr the given pipes' write ends, in a
// session of its own. -1 when it cannot fork.
pid_t StartWithoutTerminal(const PtyOptions& options, int out, int err);

}  // namespace term
