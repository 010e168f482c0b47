#include "webhost/web_host.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "pc/pc.h"
#include "terminal/frame_sender.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_modes.h"

namespace {

// xterm.js takes 24-bit colour; a palette would save bytes on a link, and here there is none.
constexpr ColourMode kPageColours = ColourMode::kTrueColour;
constexpr std::size_t kReadChunk = 4096;

struct WebHost final : Host {
  WebPage& page;
  bool started = false;
  TerminalInput input;
  FrameSender frames;

  explicit WebHost(WebPage& p) : page(p) { frames.mode = kPageColours; }

  uint64_t NowMicros() override { return page.NowMicros(); }

  void WaitUntil(uint64_t deadline) override { WaitShowingFrames(*this, deadline); }
  // For WaitShowingFrames: the page's writes still pending are its frames unanswered.
  void AwaitInput(uint64_t micros) { Sleep(micros); }
  int FramesUnanswered() { return page.WritesPending(); }
  const FrameSender& Frames() const { return frames; }

  void WaitForKey() override {
    Present(FrameUse::kAlways);
    while (!pc.breakPending && pc.keyboard.empty()) Sleep(UINT64_MAX);
  }

  // The final screen stays standing in the page, as the PC left it.
  [[noreturn]] void Exit(int code) override {
    Present(FrameUse::kAlways, FrameDetail::kExact);
    page.End(code);
    std::abort();  // pages never come back from End
  }

  void Start() {
    started = true;
    pc.transcriptOpen = false;  // the screen shows everything from here on
    const auto modes = ModesFor(kPageColours);
    page.Write(SwitchOnSequence(modes, ModeTerminal::kKeyboard) +
               SwitchOnSequence(modes, ModeTerminal::kScreen));
    ForgetShownFrame(frames);
  }

  void Present(FrameUse use, FrameDetail detail = FrameDetail::kVisible) {
    if (!started) Start();
    if (NextFrame(frames, detail, use, page.WritesPending()) && !frames.bytes.empty()) page.Write(frames.bytes);
  }

  void Sleep(uint64_t waitMicros) {
    uint64_t now = page.NowMicros();
    // A lone Escape or an unfinished paste is settled on time, not at the next byte.
    const uint64_t inputDeadline = InputDeadline(input);
    if (inputDeadline != UINT64_MAX)
      waitMicros = std::min(waitMicros, inputDeadline > now ? inputDeadline - now : 0);
    page.Sleep(waitMicros);
    now = page.NowMicros();
    ReadPage(now);
    DecodeQuiet(input, now);
  }

  // After a break nothing more is taken: the run is ending.
  void ReadPage(uint64_t now) {
    uint8_t chunk[kReadChunk];
    while (!pc.breakPending) {
      const std::size_t n = page.ReadInput(chunk, sizeof chunk);
      if (n == 0) break;
      DecodeBytes(input, chunk, n, now);
    }
  }
};

}  // namespace

std::unique_ptr<Host> MakeWebHost(WebPage& page) { return std::make_unique<WebHost>(page); }
