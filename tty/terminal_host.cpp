#include "tty/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pc/cp437.h"
#include "pc/pc.h"
#include "terminal/frame_sender.h"
#include "terminal/terminal_answers.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_modes.h"
#include "tty/job_control.h"
#include "tty/keyboard_read.h"
#include "tty/linux_console.h"
#include "tty/raw_mode.h"
#include "tty/size_notice.h"
#include "tty/steady_clock.h"
#include "tty/terminal_output.h"
#include "tty/terminal_signals.h"

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;
// Descriptors the run opens after start besides the signal pipe: the terminal's own output
// description, the keyboard's terminal when that is another one, and the application file (the
// program's own file is open from the start).
constexpr int kDescriptorsLater = 3;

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

// The restore bytes of the screen's terminal, or of the keyboard's.
void SetRestoreSequenceOf(ModeTerminal terminal, int fd, std::string_view bytes) {
  SetRestoreSequence(terminal == ModeTerminal::kScreen ? 0 : 1, fd, bytes);
}

// Joins the terminal's rooms (modes, input, output) to the emulated PC.
struct TerminalHost final : Host {
  bool takenOver = false;
  bool suspended = false;
  termios original{};
  int keyboardFd = kOut;  // where the keyboard's modes go
  TerminalOutput output;
  TerminalInput input;
  TerminalAnswers answers;
  int rows = 0, columns = 0;
  bool tooSmall = false;
  // While a frame cannot be delivered, keys are still read, and a break gives the frame up.
  WriteWatch watchKeys{kIn, &KeysWhileBlocked, this};

  TerminalHost() {
    if (!PrepareSignals() || !DescriptorsFree(kDescriptorsLater)) {
      std::fputs("varngen: too few file descriptors free to run (see ulimit -n)\n", stderr);
      std::exit(1);
    }
    restoreBytes.reserve(kRestoreFrameBytes);
  }

  uint64_t NowMicros() override { return SteadyMicros(); }

  void WaitUntil(uint64_t deadline) override { WaitShowingFrames(*this, deadline); }
  // For WaitShowingFrames.
  void AwaitInput(uint64_t micros) { Poll(micros); }
  int FramesUnanswered() const { return answers.framesInFlight; }
  const FrameSender& Frames() const { return output.frames; }

  void ShowNow() override { Present(FrameUse::kAlways); }

  void WaitForKey() override {
    Present(FrameUse::kAlways);
    // Too small a window holds keys back, but Ctrl-C still ends the program.
    while (!pc.breakPending && (tooSmall || pc.keyboard.empty())) Poll(UINT64_MAX);
  }

  [[noreturn]] void Exit(int code) override {
    if (takenOver) {
      if (!tooSmall && !suspended) {
        if (output.frames.mode == ColourMode::kXtermPalette) {
          // Left standing in direct colours, so the picture keeps them once the palette is given back.
          output.frames.mode = output.direct;
          ForgetShownFrame(output.frames);
          SetRestoreFrame({});
        }
        SendFrame(output, answers, SteadyMicros, FrameDetail::kExact, kGiveUpStallMillis, nullptr);
        // After a break or an error report the shell starts below what the program drew, not
        // inside the picture.
        if (code != 0 && !output.stalled) {
          WriteBytes(output, FreshLineBelow(*output.frames.next), kGiveUpStallMillis, nullptr);
        }
        SetRestoreFrame({});  // what stands now is the picture to leave
      }
      AwaitAnswersInFlight();
      RestoreTerminal();
    } else {
      PrintTranscript();
    }
    std::exit(code);
  }

  // Answers to the last frames' status queries must not reach the shell as typed text: they are
  // read while the terminal is still raw, for a short while at most.
  void AwaitAnswersInFlight() {
    if (!output.stalled) {
      const uint64_t until = SteadyMicros() + AnswerWaitMicros(answers);
      for (uint64_t now = SteadyMicros(); AnswersInFlight(answers) && now < until; now = SteadyMicros()) {
        Poll(until - now);
      }
    }
    SetAnswersAwaited(0, 0);  // waited for as long as this link needs: the rest are lost
  }

  // What a signal's restore reads before it gives the terminal back.
  void AwaitAtRestore() {
    input.answersOwed = AnswersInFlight(answers);
    SetAnswersAwaited(AnswersInFlight(answers) ? answers.framesInFlight : 0,
                      static_cast<int>(AnswerWaitMicros(answers) / 1000));
  }

  void Start() {
    const char* term = std::getenv("TERM");
    if (!isatty(kIn) || !isatty(kOut) || !term || std::string_view(term) == "dumb" ||
        tcgetattr(kIn, &original) != 0) {
      std::fputs("varngen: needs an interactive terminal of at least 80x25 "
                 "(standard input and output must be a terminal, TERM not dumb)\n",
                 stderr);
      std::exit(1);
    }
    output.direct = output.frames.mode = DetectColourMode();
    int own = OpenOwnDescription(kOut, O_WRONLY | O_NONBLOCK);
    output.fd = own >= 0 ? own : kOut;
    // The keyboard's own terminal, when it is not the screen's (standard input may also be a
    // read-only descriptor of the same terminal, which takes no output).
    keyboardFd = SameTerminal(kIn, kOut) ? output.fd : OpenOwnDescription(kIn, O_WRONLY | O_NONBLOCK);
    pc.transcriptOpen = false;
    takenOver = true;
    if (output.frames.mode == ColourMode::kLinuxConsole) ShowFontNotice();
    Resume();
    const bool askPalette = !std::getenv("STY");  // GNU screen passes no palette on
    const std::string queries = TakeOverQueries(answers, output.frames.mode, askPalette, SteadyMicros());
    if (!queries.empty()) Write(queries);
  }

  // On a Linux console whose font cannot draw the pictures, says so and what to load before the
  // first picture, and waits for Enter (go on) or Ctrl-C (end). Nothing typed reaches the PC.
  void ShowFontNotice() {
    std::vector<char32_t> font;
    if (!ReadConsoleGlyphs(output.fd, font)) return;
    const std::u32string missing = MissingPictureGlyphs(font);
    if (missing.empty()) return;
    ArmTerminalRestore(kIn, original);
    const termios raw = RawMode(original);
    tcsetattr(kIn, TCSADRAIN, &raw);
    SetRestoreSequenceOf(ModeTerminal::kScreen, output.fd, "\x1b[0m");
    winsize ws{};
    const int width = ioctl(output.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : kColumns;
    Write("\x1b[0m\x1b[H\x1b[2J" + FontNotice(missing, width));
    for (;;) {
      pollfd fds[2] = {{kIn, POLLIN, 0}, {SignalPipe(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char sigs[32];
        while (read(SignalPipe(), sigs, sizeof sigs) > 0) {
        }
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char bytes[256];
      const ssize_t n = read(kIn, bytes, sizeof bytes);
      if (n <= 0) HangUp();
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == '\x03') pc.breakPending = true;
        if (bytes[i] == '\x03' || bytes[i] == '\r' || bytes[i] == '\n') return;
      }
    }
  }

  // The terminal's palette as found, to be written back. (The Linux console's own is not
  // readable: its reset, ESC ] R, puts back the colours it is configured with.)
  std::string PaletteFound() const {
    return output.frames.mode == ColourMode::kXtermPalette ? GiveBackPalette(answers.palette) : std::string();
  }

  void UpdateRestoreSequences() {
    const auto modes = ModesFor(output.frames.mode);
    const std::string screenOff = SwitchOffSequence(modes, ModeTerminal::kScreen, PaletteFound());
    const std::string keyboardOff = SwitchOffSequence(modes, ModeTerminal::kKeyboard);
    if (keyboardFd == output.fd) {
      SetRestoreSequenceOf(ModeTerminal::kScreen, output.fd, screenOff + keyboardOff);
      SetRestoreSequenceOf(ModeTerminal::kKeyboard, -1, {});
    } else {
      SetRestoreSequenceOf(ModeTerminal::kScreen, output.fd, screenOff);
      SetRestoreSequenceOf(ModeTerminal::kKeyboard, keyboardFd, keyboardOff);
    }
  }

  // What the terminal answered since the last look.
  void ApplyAnswers() {
    TakeAnswers(answers, input, SteadyMicros());
    AwaitAtRestore();
    if (PaletteUsable(answers) && output.frames.mode != ColourMode::kXtermPalette) {
      output.frames.mode = ColourMode::kXtermPalette;
      UpdateRestoreSequences();
      ForgetShownFrame(output.frames);  // drawn again in the palette's colours
    }
  }

  // What the answers called for, at a moment no frame is being written.
  void SendAnswerBytes() {
    if (answers.toSend.empty() || !takenOver || suspended) return;
    const std::string bytes = std::move(answers.toSend);
    answers.toSend.clear();
    Write(bytes);
  }

  // Raw mode, the modes switched on and a full redraw: at take-over and after every stop.
  void Resume() {
    ArmTerminalRestore(kIn, original);
    const termios raw = RawMode(original);
    tcsetattr(kIn, TCSADRAIN, &raw);
    suspended = false;
    UpdateRestoreSequences();
    const auto modes = ModesFor(output.frames.mode);
    const std::string keyboardOn = SwitchOnSequence(modes, ModeTerminal::kKeyboard);
    if (keyboardFd >= 0) WriteAllBytes(keyboardFd, keyboardOn.data(), keyboardOn.size(), kNoStallLimit, &watchKeys);
    Write(SwitchOnSequence(modes, ModeTerminal::kScreen));
    MeasureAndRedraw();
  }

  void MeasureAndRedraw() {
    winsize ws{};
    if (ioctl(output.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      rows = ws.ws_row;
      columns = ws.ws_col;
    } else {
      rows = kRows;
      columns = kColumns;
    }
    tooSmall = rows < kRows || columns < kColumns;
    ForgetShownFrame(output.frames);
    if (tooSmall) {
      // The palette goes back to the terminal's own while the notice stands; set again after.
      SetRestoreFrame({});  // the notice is what stands, not a picture the window cannot hold
      restoreKnown = false;
      Write(PaletteFound() + "\x1b[0m\x1b[H\x1b[2J\x1b[?25h" + SizeNotice(columns, rows));
      return;
    }
    std::string clear;
    AppendClearOutside(rows, columns, output.frames.mode, clear);
    Write(clear);
    Present();
  }

  void Present(FrameUse use = FrameUse::kAlways) {
    if (!takenOver) Start();
    if (tooSmall || suspended) return;
    SendAnswerBytes();
    // Set first: a signal that comes while the frame is written leaves the picture as it is now,
    // never one older than the frame the terminal got.
    UpdateRestorePicture();
    SendFrame(output, answers, SteadyMicros, FrameDetail::kVisible, kNoStallLimit, &watchKeys, use);
    AwaitAtRestore();
    if (output.gone) HangUp();
  }

  // The picture a signal leaves standing depends on the cells, the cursor and the colour path,
  // not on the DAC: a fade's 64 steps share one, built once.
  struct RestoreKey {
    uint8_t screen[kScreenBytes];
    uint8_t cursor[4];
    ColourMode mode;
    bool operator==(const RestoreKey&) const = default;
  };
  RestoreKey restoreKey{};
  bool restoreKnown = false;
  std::string restoreBytes;  // where the restore picture is built, reserved at start

  void UpdateRestorePicture() {
    RestoreKey key{};
    std::memcpy(key.screen, pc.screen, sizeof key.screen);
    const uint8_t cursor[4] = {pc.cursorColumn, pc.cursorRow, pc.cursorStart, pc.cursorEnd};
    std::memcpy(key.cursor, cursor, sizeof key.cursor);
    key.mode = output.frames.mode;
    if (restoreKnown && key == restoreKey) return;
    restoreKey = key;
    restoreKnown = true;
    // The palette as found goes first: over a link slow enough to cut the restore short, it is
    // what matters most (it is in the restore sequences too, for the ways out with no picture).
    restoreBytes.clear();
    restoreBytes += PaletteFound();
    AppendRestorePicture(output.frames.mode, output.direct, restoreBytes);
    SetRestoreFrame(restoreBytes);
  }

  void Write(std::string_view bytes) {
    WriteBytes(output, bytes, kNoStallLimit, &watchKeys);
    if (output.gone) HangUp();
  }

  static bool KeysWhileBlocked(void* context, bool ready) {
    auto* host = static_cast<TerminalHost*>(context);
    if (ready && !ReadKeys(host->input, kIn, SteadyMicros())) host->HangUp();
    host->ApplyAnswers();
    return !pc.breakPending;
  }

  // The terminal went away. The hang-up ends the process through its handler; should it not
  // be delivered, end anyway rather than spin on a dead terminal.
  [[noreturn]] void HangUp() {
    raise(SIGHUP);
    RestoreTerminal();
    _exit(128 + SIGHUP);
  }

  void Poll(uint64_t waitMicros) {
    uint64_t now = SteadyMicros();
    uint64_t inputDeadline = InputDeadline(input);
    if (inputDeadline != UINT64_MAX) {
      uint64_t left = inputDeadline > now ? inputDeadline - now : 0;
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
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadKeys(input, kIn, now)) HangUp();
    DecodeQuiet(input, now);
    ApplyAnswers();
    SendAnswerBytes();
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

  // Gives the terminal back, stops, and takes it over again when continued. In a process group
  // with no job-control parent (started by setsid, or by a launcher) the kernel would not stop
  // it: the terminal is then kept, as no shell would take it.
  void Suspend() {
    if (!StopCanHappen()) return;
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

  // A run that ended before the terminal was taken over prints what it wrote as plain text.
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
