#include "webhost/web_host.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "terminal/frame.h"
#include "pc/pc.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_modes.h"

namespace {

// xterm.js takes 24-bit colour; a palette would save bytes on a link, and here there is none.
constexpr ColourMode kPageColours = ColourMode::kTrueColour;
constexpr std::size_t kTakeBytes = 4096;

struct WebHost final : Host {
  WebPage& page;
  bool started = false;
  bool frameSkipped = false;  // the next chance shows the newer state
  TerminalInput input;
  TerminalPen pen;
  std::unique_ptr<Frame> held = std::make_unique<Frame>();  // what the page's terminal shows
  std::unique_ptr<Frame> next = std::make_unique<Frame>();
  std::string bytes;

  explicit WebHost(WebPage& p) : page(p) {}

  uint64_t NowMicros() override { return page.NowMicros(); }

  void WaitUntil(uint64_t deadline) override {
    // Behind time: this frame is skipped; the next wait shows the newer state.
    if (page.NowMicros() < deadline && !pc.breakPending) Present(kMaySkip, FrameDetail::kVisible);
    for (uint64_t now = page.NowMicros(); now < deadline && !pc.breakPending;
         now = page.NowMicros()) {
      Sleep(deadline - now);
      if (frameSkipped && page.WritesPending() < kMostWritesPending && !pc.breakPending) {
        Present(kMaySkip, FrameDetail::kVisible);
      }
    }
  }

  void WaitForKey() override {
    Present(kAlways, FrameDetail::kVisible);
    while (!pc.breakPending && pc.keyboard.empty()) Sleep(UINT64_MAX);
  }

  // The final screen stays standing in the page, as the PC left it.
  [[noreturn]] void Exit(int code) override {
    Present(kAlways, FrameDetail::kExact);
    page.End(code);
    std::abort();  // pages never come back from End
  }

  void Start() {
    started = true;
    pc.transcriptOpen = false;  // the screen shows everything from here on
    const auto modes = ModesFor(kPageColours);
    page.Write(SwitchOnSequence(modes, ModeTerminal::kKeyboard) +
               SwitchOnSequence(modes, ModeTerminal::kScreen));
    ForgetFrame(*held);
  }

  // A fade step's or a delay's frame may be skipped; the last before a key wait or the end never.
  static constexpr bool kMaySkip = true;
  static constexpr bool kAlways = false;

  void Present(bool maySkip, FrameDetail detail) {
    if (!started) Start();
    if (maySkip && page.WritesPending() >= kMostWritesPending) {
      frameSkipped = true;
      return;
    }
    frameSkipped = false;
    BuildFrame(pc, *next, kPageColours);
    bytes.clear();
    EncodeFrame(held.get(), *next, kPageColours, pen, bytes, detail);
    if (!bytes.empty()) page.Write(bytes);
  }

  void Sleep(uint64_t waitMicros) {
    uint64_t now = page.NowMicros();
    // A lone Escape or an unfinished paste is settled on time, not at the next byte.
    const uint64_t inputDeadline = InputDeadline(input);
    if (inputDeadline != UINT64_MAX)
      waitMicros = std::min(waitMicros, inputDeadline > now ? inputDeadline - now : 0);
    page.Sleep(waitMicros);
    now = page.NowMicros();
    TakeInput(now);
    TakeQuiet(input, now);
  }

  // After a break nothing more is taken: the run is ending.
  void TakeInput(uint64_t now) {
    uint8_t chunk[kTakeBytes];
    while (!pc.breakPending) {
      const std::size_t n = page.TakeInput(chunk, sizeof chunk);
      if (n == 0) break;
      TakeBytes(input, chunk, n, now);
    }
  }
};

}  // namespace

std::unique_ptr<Host> MakeWebHost(WebPage& page) { return std::make_unique<WebHost>(page); }
