/*
 * Answers what must be known before a terminal is taken over: whether descriptors are free,
 * whether the terminal can be used, how large its window is and which colours to send. Each
 * function asks the system or the environment anew and keeps nothing between calls.
 */
#include "tty/take_over.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "pc/pc.h"

namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// Holds all the descriptors open at once to prove there is room, then closes them, so nothing
// stays reserved. The count may be at most 8, the size of fds.
bool DescriptorsFree(int count) {
  int fds[8];
  int opened = 0;
  while (opened < count) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fds[opened++] = fd;
  }
  for (int i = 0; i < opened; ++i) close(fds[i]);
  return opened == count;
}

bool TerminalUsable(int in, int out, termios& original) {
  const char* term = std::getenv("TERM");
  return isatty(in) && isatty(out) && term && std::string_view(term) != "dumb" && tcgetattr(in, &original) == 0;
}

// A fresh open has its own status flags, so setting O_NONBLOCK on it leaves other holders of fd
// alone, which dup would not. The caller owns the result.
int OpenOwnDescription(int fd, int flags) {
  struct stat want;
  if (fstat(fd, &want) != 0) return -1;
  char path[PATH_MAX];
  const char* candidates[] = {ttyname_r(fd, path, sizeof path) == 0 ? path : nullptr, "/dev/tty"};
  for (const char* candidate : candidates) {
    if (!candidate) continue;
    int own = open(candidate, flags | O_NOCTTY | O_CLOEXEC);
    if (own < 0) continue;
    struct stat got;
    if (fstat(own, &got) == 0 && S_ISCHR(got.st_mode) && got.st_rdev == want.st_rdev) return own;
    close(own);
  }
  return -1;
}

bool SameTerminal(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

void MeasureWindow(int fd, int& rows, int& columns) {
  winsize ws{};
  // A terminal that reports 0 rows or columns does not know its size, so 80 x 25 is assumed.
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    rows = ws.ws_row;
    columns = ws.ws_col;
  } else {
    rows = kRows;
    columns = kColumns;
  }
}

bool InsideGnuScreen() { return std::getenv("STY") != nullptr; }

ColourMode ChooseColourMode() {
  const char* colorterm = std::getenv("COLORTERM");
  const char* term = std::getenv("TERM");
  std::string_view ct = colorterm ? colorterm : "";
  // The Linux console's 16 colours are a real palette: load it with the VGA colours.
  if (term && std::string_view(term) == "linux") return ColourMode::kLinuxConsole;
  // Anything run inside screen gets the 256 colours it does pass on.
  if (InsideGnuScreen()) return ColourMode::kXterm256;
  if (ct == "truecolor" || ct == "24bit") return ColourMode::kTrueColour;
  if (term && EndsWith(term, "-direct")) return ColourMode::kTrueColour;
  return ColourMode::kXterm256;
}
