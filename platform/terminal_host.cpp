#include "platform/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/frame.h"
#include "platform/key_decoder.h"
#include "platform/pc.h"
#include "platform/size_notice.h"
#include "platform/terminal_signals.h"

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;
// Pasted keys waiting to be read: far more than any line takes (126 characters); a longer paste
// is cut. Typed keys are never cut for a paste; their own bound only keeps memory in check.
constexpr size_t kPastedKeysLimit = 4096;
constexpr size_t kTypedKeysLimit = 65536;
// Descriptors the run opens after start besides the signal pipe: the terminal's own output
// description, the keyboard's terminal when that is another one, and one file at a time (a
// screen load, or the application file).
constexpr int kDescriptorsLater = 3;
// At the exit, a terminal that takes no output for this long is given up on.
constexpr uint64_t kExitStallMicros = 1000000;

uint64_t SteadyMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

ColourMode DetectColourMode() {
  const char* colorterm = std::getenv("COLORTERM");
  const char* term = std::getenv("TERM");
  std::string_view ct = colorterm ? colorterm : "";
  // The Linux console's 16 colours are a real palette: load it with the VGA colours.
  if (term && std::string_view(term) == "linux") return ColourMode::kLinuxConsole;
  // GNU screen (4.x) garbles 24-bit colour even when the outer terminal's COLORTERM says it
  // has it; anything run inside screen gets the 256 colours it does pass on.
  if (std::getenv("STY")) return ColourMode::kXterm256;
  if (ct == "truecolor" || ct == "24bit") return ColourMode::kTrueColour;
  if (term && EndsWith(term, "-direct")) return ColourMode::kTrueColour;
  return ColourMode::kXterm256;
}

// Moves the terminal's cursor to a line of its own below the last row of the frame that shows
// anything; below row 25 the window scrolls by a line.
std::string FreshLineBelow(const Frame& frame) {
  int last = -1;
  for (int i = 0; i < kColumns * kRows; ++i) {
    const FrameCell& cell = frame.cells[i];
    if (cell.glyph != U' ' && cell.glyph != U'\x00A0') last = i / kColumns;
    if (!(cell.bg == Rgb{0, 0, 0})) last = i / kColumns;
  }
  if (last + 1 >= kRows) return "\x1b[25;1H\r\n";
  return "\x1b[" + std::to_string(last + 2) + ";1H";
}

// Every descriptor the run will open must be free now; a run that only finds out at the end
// would lose the answers.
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

// A description of the terminal on fd of our own, so that non-blocking writes change nothing
// for the shell that shares the original. -1 when none can be opened.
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

struct TerminalHost final : Host {
  bool takenOver = false;
  bool suspended = false;
  termios original{};
  ColourMode mode = ColourMode::kTrueColour;
  // Frames go to the output's terminal; the keyboard's modes (paste brackets) to the input's.
  int screenFd = kOut;
  int keyboardFd = kOut;
  bool stalled = false;  // at the exit, the terminal took no output for too long
  std::unique_ptr<Frame> held = std::make_unique<Frame>();  // what the terminal shows
  std::unique_ptr<Frame> next = std::make_unique<Frame>();
  TerminalPen pen;
  int rows = 0, columns = 0;
  bool tooSmall = false;
  KeyDecoder decoder;
  uint64_t lastByteMicros = 0;
  std::string out;
  std::vector<KeyEvent> events;

  TerminalHost() {
    if (!PrepareSignals() || !DescriptorsFree(kDescriptorsLater)) {
      std::fputs("varngen: too few file descriptors free to run (see ulimit -n)\n", stderr);
      std::exit(1);
    }
  }

  uint64_t NowMicros() override { return SteadyMicros(); }

  void WaitUntil(uint64_t deadline) override {
    // Behind time (a slow terminal): skip this frame; the next wait shows the newer state.
    if (SteadyMicros() < deadline && !pc.breakPending) Present();
    for (uint64_t now = SteadyMicros(); now < deadline && !pc.breakPending; now = SteadyMicros()) {
      Poll(deadline - now);
    }
  }

  void WaitForKey() override {
    Present();
    // Too small a window holds keys back, but Ctrl-C still ends the program.
    while (!pc.breakPending && (tooSmall || pc.keyboard.empty())) Poll(UINT64_MAX);
  }

  [[noreturn]] void Exit(int code) override {
    if (takenOver) {
      Present(FrameDetail::kExact, kExitStallMicros);
      // After a break or an error report the shell starts below what the program drew, not
      // inside the picture.
      if (code != 0 && !tooSmall && !suspended && !stalled) Write(FreshLineBelow(*next), kExitStallMicros);
      RestoreTerminal();
    } else {
      PrintTranscript();
    }
    std::exit(code);
  }

  void TakeOver() {
    const char* term = std::getenv("TERM");
    if (!isatty(kIn) || !isatty(kOut) || !term || std::string_view(term) == "dumb" ||
        tcgetattr(kIn, &original) != 0) {
      std::fputs("varngen: needs an interactive terminal of at least 80x25 "
                 "(standard input and output must be a terminal, TERM not dumb)\n",
                 stderr);
      std::exit(1);
    }
    mode = DetectColourMode();
    int own = OpenOwnDescription(kOut, O_WRONLY | O_NONBLOCK);
    screenFd = own >= 0 ? own : kOut;
    // The keyboard's own terminal, when it is not the screen's (standard input may also be a
    // read-only descriptor of the same terminal, which takes no output).
    keyboardFd = screenFd;
    if (!SameTerminal(kIn, kOut)) keyboardFd = OpenOwnDescription(kIn, O_WRONLY | O_NONBLOCK);
    pc.transcriptOpen = false;
    takenOver = true;
    Resume();
  }

  // Raw mode, paste brackets and a full redraw: at take-over and after every stop.
  void Resume() {
    ArmTerminalRestore(kIn, original);
    termios raw = original;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(kIn, TCSADRAIN, &raw);
    suspended = false;
    UpdateRestoreSequence();
    WriteTo(keyboardFd, "\x1b[?2004h", 0);
    MeasureAndRedraw();
  }

  void UpdateRestoreSequence() {
    // CAN first: it cancels any escape sequence a signal may have cut in half.
    std::string screen = "\x18\x1b[?2026l\x1b[0m\x1b[?25h";
    // The console's palette back to its defaults; elsewhere the user's own cursor shape.
    screen += mode == ColourMode::kLinuxConsole ? "\x1b]R" : "\x1b[0 q";
    std::string keyboard = "\x18\x1b[?2004l";
    if (keyboardFd == screenFd) {
      SetRestoreSequence(0, screenFd, screen + keyboard);
      SetRestoreSequence(1, -1, {});
    } else {
      SetRestoreSequence(0, screenFd, screen);
      SetRestoreSequence(1, keyboardFd, keyboard);
    }
  }

  void MeasureAndRedraw() {
    winsize ws{};
    if (ioctl(screenFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      rows = ws.ws_row;
      columns = ws.ws_col;
    } else {
      rows = kRows;
      columns = kColumns;
    }
    tooSmall = rows < kRows || columns < kColumns;
    ForgetFrame(*held);
    pen = TerminalPen{};
    if (tooSmall) {
      Write("\x1b[0m\x1b[H\x1b[2J\x1b[?25h" + SizeNotice(columns, rows), 0);
      return;
    }
    out.clear();
    AppendClearOutside(rows, columns, mode, out);
    Write(out, 0);
    Present();
  }

  // stallMicros 0: no limit, but a break typed meanwhile abandons the frame.
  void Present(FrameDetail detail = FrameDetail::kVisible, uint64_t stallMicros = 0) {
    if (!takenOver) TakeOver();
    if (tooSmall || suspended) return;
    BuildFrame(pc, *next, mode);
    out.clear();
    EncodeFrame(held.get(), *next, mode, pen, out, detail);
    if (!out.empty() && !Write(out, stallMicros)) {
      // Cut short: what the terminal holds is no longer known.
      ForgetFrame(*held);
      pen = TerminalPen{};
    }
  }

  bool Write(std::string_view bytes, uint64_t stallMicros) { return WriteTo(screenFd, bytes, stallMicros); }

  // Writes all of bytes; false when cut short. While the terminal takes no output the keyboard is
  // still read, so a Ctrl-C ends a frame that cannot be delivered.
  bool WriteTo(int fd, std::string_view bytes, uint64_t stallMicros) {
    if (fd < 0) return true;
    uint64_t stallEnds = stallMicros ? SteadyMicros() + stallMicros : UINT64_MAX;
    while (!bytes.empty()) {
      ssize_t w = write(fd, bytes.data(), bytes.size());
      if (w > 0) {
        bytes.remove_prefix(static_cast<size_t>(w));
        if (stallMicros) stallEnds = SteadyMicros() + stallMicros;
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (stallMicros == 0 && pc.breakPending) return false;
        uint64_t now = SteadyMicros();
        if (now >= stallEnds) {
          stalled = true;
          return false;
        }
        AwaitOutput(fd, stallEnds == UINT64_MAX ? UINT64_MAX : stallEnds - now, stallMicros == 0);
        continue;
      }
      HangUp();  // the terminal is gone
    }
    return true;
  }

  // Waits until fd takes output again, reading keys meanwhile when asked to.
  void AwaitOutput(int fd, uint64_t waitMicros, bool readKeys) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {kIn, POLLIN, 0}};
    int n = poll(fds, readKeys ? 2 : 1, waitMicros == UINT64_MAX ? -1 : static_cast<int>(waitMicros / 1000 + 1));
    if (n > 0 && readKeys && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadInput(SteadyMicros());
  }

  // The terminal went away. The hang-up ends the process through its handler; should it not
  // be delivered, end anyway rather than spin on a dead terminal.
  [[noreturn]] void HangUp() {
    raise(SIGHUP);
    RestoreTerminal();
    _exit(128 + SIGHUP);
  }

  // The first moment by which the decoder must hear that no more bytes came.
  uint64_t DecoderDeadline() const {
    if (InPaste(decoder)) return lastByteMicros + uint64_t{kPasteQuietMillis} * 1000u;
    if (AwaitingMore(decoder)) return lastByteMicros + uint64_t{kEscapeTimeoutMillis} * 1000u;
    return UINT64_MAX;
  }

  void Poll(uint64_t waitMicros) {
    uint64_t now = SteadyMicros();
    uint64_t decoderDeadline = DecoderDeadline();
    if (decoderDeadline != UINT64_MAX) {
      uint64_t left = decoderDeadline > now ? decoderDeadline - now : 0;
      if (left < waitMicros) waitMicros = left;
    }
    pollfd fds[2] = {{kIn, POLLIN, 0}, {SignalPipe(), POLLIN, 0}};
#ifdef __linux__
    timespec timeout{static_cast<time_t>(waitMicros / 1000000u),
                     static_cast<long>(waitMicros % 1000000u) * 1000};
    int n = ppoll(fds, 2, waitMicros == UINT64_MAX ? nullptr : &timeout, nullptr);
#else
    int n = poll(fds, 2, waitMicros == UINT64_MAX ? -1 : static_cast<int>((waitMicros + 999) / 1000));
#endif
    now = SteadyMicros();
    if (n > 0 && (fds[1].revents & POLLIN)) HandleSignals();
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) ReadInput(now);
    if (now >= DecoderDeadline()) {
      events.clear();
      // A paste whose end marker never came ends after a quiet time; keys are keys again.
      if (InPaste(decoder)) EndPaste(decoder);
      if (AwaitingMore(decoder)) ExpireTimeout(decoder, events);
      Deliver();
    }
  }

  void ReadInput(uint64_t now) {
    // After a break nothing more is read: keys typed behind it are left for the shell.
    if (pc.breakPending) return;
    uint8_t bytes[4096];
    ssize_t n = read(kIn, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) HangUp();
    events.clear();
    for (ssize_t i = 0; i < n; ++i) FeedByte(decoder, bytes[i], events);
    lastByteMicros = now;
    Deliver();
  }

  void Deliver() {
    for (const KeyEvent& e : events) {
      if (e.kind == KeyEvent::kBreak) {
        pc.breakPending = true;
        continue;
      }
      size_t limit = e.key.pasted ? kPastedKeysLimit : kTypedKeysLimit;
      if (pc.keyboard.size() < limit) pc.keyboard.push_back(e.key);
    }
  }

  void HandleSignals() {
    char sigs[32];
    ssize_t n;
    while ((n = read(SignalPipe(), sigs, sizeof sigs)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        int sig = static_cast<unsigned char>(sigs[i]);
        if (sig == SIGTSTP) {
          Suspend();
        } else if (sig == SIGCONT) {
          Resume();  // whoever stopped us may have changed the modes
        } else if (sig == SIGWINCH && !suspended) {
          MeasureAndRedraw();
        }
      }
    }
  }

  // Gives the terminal back, stops, and takes it over again when continued.
  void Suspend() {
    RestoreTerminal();
    suspended = true;
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued: SIGCONT is in the pipe by now and takes the terminal over again.
  }

  void PrintTranscript() {
    std::string text;
    char utf8[4];
    for (char ch : pc.transcript) {
      if (ch == '\n') {
        text += '\n';
        continue;
      }
      auto code = static_cast<uint8_t>(ch);
      char32_t cp = code < 32 ? static_cast<char32_t>(code) : kCp437ToUnicode[code];
      text.append(utf8, static_cast<size_t>(EncodeUtf8(cp, utf8)));
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

Host* TerminalHostInstance() {
  static TerminalHost host;
  return &host;
}
