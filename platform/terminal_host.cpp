#include "platform/terminal_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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
#include "platform/terminal_signals.h"

namespace {

constexpr int kIn = STDIN_FILENO;
// Keys waiting to be read; far more than any line takes (126 characters).
constexpr size_t kKeyboardLimit = 4096;
constexpr int kOut = STDOUT_FILENO;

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

void WriteAll(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = write(kOut, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a non-blocking terminal left to us
        pollfd out{kOut, POLLOUT, 0};
        poll(&out, 1, -1);
        continue;
      }
      // The terminal is gone: end as a hang-up would.
      raise(SIGHUP);
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

struct TerminalHost final : Host {
  bool takenOver = false;
  bool suspended = false;
  termios original{};
  ColourMode mode = ColourMode::kTrueColour;
  std::unique_ptr<Frame> shown = std::make_unique<Frame>();
  std::unique_ptr<Frame> next = std::make_unique<Frame>();
  bool shownValid = false;
  TerminalPen pen;
  int rows = 0, columns = 0;
  bool tooSmall = false;
  KeyDecoder decoder;
  uint64_t lastByteMicros = 0;
  std::string out;
  std::vector<KeyEvent> events;

  uint64_t NowMicros() override { return SteadyMicros(); }

  void WaitUntil(uint64_t deadline) override {
    // Behind time (a slow terminal): skip this frame; the next wait shows the newer state.
    if (SteadyMicros() < deadline) Present();
    for (uint64_t now = SteadyMicros(); now < deadline; now = SteadyMicros()) Poll(deadline - now);
  }

  void WaitForKey() override {
    Present();
    // Too small a window holds keys back, but Ctrl-C still ends the program.
    while (!pc.breakPending && (tooSmall || pc.keyboard.empty())) Poll(UINT64_MAX);
  }

  [[noreturn]] void Exit(int code) override {
    if (takenOver) {
      Present();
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
    WriteAll("\x1b[?2004h");
    suspended = false;
    UpdateRestoreSequence();
    MeasureAndRedraw();
  }

  void UpdateRestoreSequence() {
    // CAN first: it cancels any escape sequence a signal may have cut in half.
    std::string seq = "\x18\x1b[?2026l\x1b[0m\x1b[?2004l\x1b[?25h";
    // The console's palette back to its defaults; elsewhere the user's own cursor shape.
    seq += mode == ColourMode::kLinuxConsole ? "\x1b]R" : "\x1b[0 q";
    SetRestoreSequence(seq);
  }

  void MeasureAndRedraw() {
    winsize ws{};
    if (ioctl(kOut, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      rows = ws.ws_row;
      columns = ws.ws_col;
    } else {
      rows = kRows;
      columns = kColumns;
    }
    tooSmall = rows < kRows || columns < kColumns;
    shownValid = false;
    pen = TerminalPen{};
    if (tooSmall) {
      char notice[160];
      std::snprintf(notice, sizeof notice,
                    "\x1b[0m\x1b[H\x1b[2J\x1b[?25hvarngen needs a terminal of at least 80x25; "
                    "this one is %dx%d. Make the window larger to go on.",
                    columns, rows);
      WriteAll(notice);
      return;
    }
    Present();
  }

  void Present() {
    if (!takenOver) TakeOver();
    if (tooSmall || suspended) return;
    BuildFrame(pc, *next, mode);
    out.clear();
    if (!shownValid) ClearOutside();
    EncodeFrame(shownValid ? shown.get() : nullptr, *next, mode, pen, out);
    if (!out.empty()) WriteAll(out);
    std::swap(shown, next);
    shownValid = true;
  }

  // Cells beyond 80x25 are black, written as spaces so that no terminal's own background shows.
  void ClearOutside() {
    out += "\x1b[0m\x1b[H\x1b[2J";
    switch (mode) {
      case ColourMode::kTrueColour: out += "\x1b[48;2;0;0;0m"; break;
      case ColourMode::kXterm256: out += "\x1b[48;5;16m"; break;
      case ColourMode::kLinuxConsole: out += "\x1b]P0000000\x1b[40m"; break;
    }
    std::string blanks;
    for (int row = 0; row < rows; ++row) {
      int from = row < kRows ? kColumns : 0;
      if (from >= columns) continue;
      char move[24];
      std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, from + 1);
      out += move;
      out.append(static_cast<size_t>(columns - from), ' ');
    }
    pen.known = false;
  }

  void Poll(uint64_t waitMicros) {
    uint64_t now = SteadyMicros();
    if (AwaitingMore(decoder)) {
      uint64_t expiry = lastByteMicros + kEscapeTimeoutMillis * 1000u;
      uint64_t left = expiry > now ? expiry - now : 0;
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
    if (AwaitingMore(decoder) && now >= lastByteMicros + kEscapeTimeoutMillis * 1000u) {
      events.clear();
      ExpireTimeout(decoder, events);
      Deliver();
    }
  }

  void ReadInput(uint64_t now) {
    uint8_t bytes[4096];
    ssize_t n = read(kIn, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      raise(SIGHUP);  // the terminal went away
      return;
    }
    events.clear();
    for (ssize_t i = 0; i < n; ++i) FeedByte(decoder, bytes[i], events);
    lastByteMicros = now;
    Deliver();
  }

  void Deliver() {
    for (const KeyEvent& e : events) {
      if (e.kind == KeyEvent::kBreak) {
        pc.breakPending = true;
      } else if (pc.keyboard.size() < kKeyboardLimit) {
        pc.keyboard.push_back(e.key);
      }  // like a full PC keyboard buffer, keys beyond it are lost, not a huge paste kept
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
