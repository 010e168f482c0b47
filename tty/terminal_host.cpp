#include "tty/terminal_host.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/cp437.h"
#include "pc/pc.h"
#include "terminal/frame_sender.h"
#include "terminal/terminal_answers.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_modes.h"
#include "tty/console_font_check.h"
#include "tty/job_control.h"
#include "tty/keyboard_read.h"
#include "tty/raw_mode.h"
#include "tty/restore_picture.h"
#include "tty/size_notice.h"
#include "tty/steady_clock.h"
#include "tty/take_over.h"
#include "tty/terminal_output.h"
#include "tty/terminal_poll.h"
#include "tty/terminal_signals.h"

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;
// Descriptors the run opens after start besides the signal pipe: the terminal's own output
// description, the keyboard's terminal when that is another one, and the application file (the
// program's own file is open from the start).
constexpr int kDescriptorsLater = 3;

// Joins the terminal's rooms (take-over, modes, input, output, the restore) to the emulated PC.
struct TerminalHost final : Host {
  bool takenOver = false;
  bool suspended = false;
  termios original{};
  int keyboardFd = kOut;  // where the keyboard's modes go
  TerminalOutput output;
  TerminalInput input;
  TerminalAnswers answers;
  RestorePicture restore;
  int rows = 0, columns = 0;
  bool tooSmall = false;
  // While a frame cannot be delivered, keys are still read, and a break gives the frame up.
  WriteWatch watchKeys{kIn, &KeysWhileBlocked, this};

  TerminalHost() {
    if (!PrepareSignals() || !DescriptorsFree(kDescriptorsLater)) {
      std::fputs("varngen: too few file descriptors free to run (see ulimit -n)\n", stderr);
      std::exit(1);
    }
    ReserveRestorePicture(restore);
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
      PrintTextBeforeScreen();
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
    if (!TerminalUsable(kIn, kOut, original)) {
      std::fputs("varngen: needs an interactive terminal of at least 80x25 "
                 "(standard input and output must be a terminal, TERM not dumb)\n",
                 stderr);
      std::exit(1);
    }
    output.direct = output.frames.mode = ChooseColourMode();
    int own = OpenOwnDescription(kOut, O_WRONLY | O_NONBLOCK);
    output.fd = own >= 0 ? own : kOut;
    // The keyboard's own terminal, when it is not the screen's (standard input may also be a
    // read-only descriptor of the same terminal, which takes no output).
    keyboardFd = SameTerminal(kIn, kOut) ? output.fd : OpenOwnDescription(kIn, O_WRONLY | O_NONBLOCK);
    pc.textBeforeScreenKept = false;
    takenOver = true;
    if (output.frames.mode == ColourMode::kLinuxConsole) ShowFontNotice();
    Resume();
    const bool askPalette = !InsideGnuScreen();
    const std::string queries = TakeOverQueries(answers, output.frames.mode, askPalette, SteadyMicros());
    if (!queries.empty()) Write(queries);
  }

  // On a Linux console whose font cannot draw the pictures, says so and what to load before the
  // first picture, and waits for Enter (go on) or Ctrl-C (end).
  void ShowFontNotice() {
    const std::string notice = ConsoleFontNotice(output.fd);
    if (notice.empty()) return;
    EnterRawMode();
    SetRestoreSequence(kScreenRestore, output.fd, "\x1b[0m");
    Write("\x1b[0m\x1b[H\x1b[2J" + notice);
    AwaitEnterOrBreak(kIn);
  }

  void EnterRawMode() {
    ArmTerminalRestore(kIn, original);
    const termios raw = RawMode(original);
    tcsetattr(kIn, TCSADRAIN, &raw);
  }

  // The terminal's palette as found, to be written back. (The Linux console's own is not
  // readable: its reset, ESC ] R, puts back the colours it is configured with.)
  std::string PaletteFound() const {
    return output.frames.mode == ColourMode::kXtermPalette ? GiveBackPalette(answers.palette) : std::string();
  }

  void UpdateRestoreSequences() {
    SetModesRestore(ModesFor(output.frames.mode), PaletteFound(), output.fd, keyboardFd);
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
    EnterRawMode();
    suspended = false;
    UpdateRestoreSequences();
    const auto modes = ModesFor(output.frames.mode);
    const std::string keyboardOn = SwitchOnSequence(modes, ModeTerminal::kKeyboard);
    if (keyboardFd >= 0) WriteAllBytes(keyboardFd, keyboardOn.data(), keyboardOn.size(), kNoStallLimit, &watchKeys);
    Write(SwitchOnSequence(modes, ModeTerminal::kScreen));
    MeasureAndRedraw();
  }

  void MeasureAndRedraw() {
    MeasureWindow(output.fd, rows, columns);
    tooSmall = rows < kRows || columns < kColumns;
    ForgetShownFrame(output.frames);
    if (tooSmall) {
      // The palette goes back to the terminal's own while the notice stands; set again after.
      DropRestorePicture(restore);  // the notice is what stands, not a picture the window cannot hold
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
    UpdateRestorePicture(restore, output.frames.mode, output.direct, PaletteFound());
    SendFrame(output, answers, SteadyMicros, FrameDetail::kVisible, kNoStallLimit, &watchKeys, use);
    AwaitAtRestore();
    if (output.gone) EndAtHangUp();
  }

  void Write(std::string_view bytes) {
    WriteBytes(output, bytes, kNoStallLimit, &watchKeys);
    if (output.gone) EndAtHangUp();
  }

  static bool KeysWhileBlocked(void* context, bool ready) {
    auto* host = static_cast<TerminalHost*>(context);
    if (ready && !ReadKeys(host->input, kIn, SteadyMicros())) EndAtHangUp();
    host->ApplyAnswers();
    return !pc.breakPending;
  }

  void Poll(uint64_t waitMicros) {
    const TerminalReady ready = PollTerminal(kIn, InputWait(input, SteadyMicros(), waitMicros));
    const uint64_t now = SteadyMicros();
    if (ready.signals) HandleSignals();
    if (ready.keys && !ReadKeys(input, kIn, now)) EndAtHangUp();
    DecodeQuiet(input, now);
    ApplyAnswers();
    SendAnswerBytes();
  }

  void HandleSignals() {
    for (int sig = TakeForwardedSignal(); sig != 0; sig = TakeForwardedSignal()) {
      if (sig == SIGTSTP) {
        Suspend();
      } else if (sig == SIGCONT) {
        Resume();  // whoever stopped us may have changed the modes
      } else if (sig == SIGWINCH && !suspended) {
        MeasureAndRedraw();
      }
    }
  }

  // Gives the terminal back, stops, and takes it over again when continued. In a process group
  // with no job-control parent (started by setsid, or by a launcher) the kernel would not stop
  // it: the terminal is then kept, as no shell would take it.
  void Suspend() {
    if (!StopCanHappen()) return;
    suspended = true;
    StopUntilContinued();
  }

  // A run that ended before the terminal was taken over prints what it wrote as plain text.
  static void PrintTextBeforeScreen() {
    const std::string text = Cp437ToUtf8(pc.textBeforeScreen, Cp437Controls::kKept);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

Host* TerminalHostInstance() {
  static TerminalHost host;
  return &host;
}
