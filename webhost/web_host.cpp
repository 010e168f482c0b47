#include "webhost/web_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terminal/frame_pacing.h"
#include "terminal/terminal_input.h"

namespace {

constexpr std::size_t kReadChunk = 4096;

// The program sets the cursor shape in scan lines of an 8-line cell, as for the colour adapter
// (6-7 the underline); the VGA's BIOS scales them to its 16-line cell: the underline on lines
// 13-14, as the VGA's own, the block 0-7 on 0-14.
uint8_t ScanLineOf16(uint8_t line) {
  line &= 0x1F;
  if (line >= 8) return std::min<uint8_t>(line, 15);
  return static_cast<uint8_t>(line == 0 || line == 7 ? line * 2 : line * 2 + 1);
}

// The screen as the page is to show it at `micros`; on the final screen no cursor (the page
// keeps the picture, not a run that could take keys).
void CaptureScreen(const Pc& p, ShownScreen& screen, uint64_t micros, bool final) {
  std::memcpy(screen.cells, p.screen, sizeof screen.cells);
  for (uint8_t c = 0; c < 16; ++c) screen.palette[c] = TextColourRgb(p, c);
  const bool blinks = PictureBlinks(p);
  screen.blinkVisible = !blinks || BlinkVisibleAt(micros);
  ShownCursor& cursor = screen.cursor;
  cursor = ShownCursor{};
  if (final || CursorHidden(p) || p.cursorStart > p.cursorEnd) return;
  cursor.visible = true;
  cursor.column = p.cursorColumn;
  cursor.row = p.cursorRow;
  cursor.start = ScanLineOf16(p.cursorStart);
  cursor.end = ScanLineOf16(p.cursorEnd);
  cursor.colour = screen.palette[p.screen[(p.cursorRow * kColumns + p.cursorColumn) * 2 + 1] & 0x0F];
}

struct WebHost final : Host {
  WebPage& page;
  TerminalInput input;
  std::unique_ptr<VgaPicture> picture = std::make_unique<VgaPicture>();
  std::unique_ptr<ShownScreen> next = std::make_unique<ShownScreen>();
  std::unique_ptr<ShownScreen> shown = std::make_unique<ShownScreen>();
  bool anyShown = false;
  bool frameSkipped = false;  // for WaitShowingFrames: a newer picture waits for the page
  std::string words, spoken;

  explicit WebHost(WebPage& p) : page(p) {}

  uint64_t NowMicros() override { return page.NowMicros(); }

  void WaitUntil(uint64_t deadline) override { WaitShowingFrames(*this, deadline); }
  // For WaitShowingFrames: the pictures not yet painted are its frames unanswered.
  void AwaitInput(uint64_t micros) { Sleep(micros); }
  int FramesUnanswered() { return page.ShowsPending(); }
  const WebHost& Frames() const { return *this; }

  // A blinking cell changes the picture with time alone: the wait wakes at each half.
  void WaitForKey() override {
    Present(FrameUse::kAlways);
    while (!pc.breakPending && pc.keyboard.empty()) {
      if (!PictureBlinks(pc)) {
        Sleep(UINT64_MAX);
        continue;
      }
      const uint64_t now = page.NowMicros();
      Sleep(kBlinkHalfMicros - now % kBlinkHalfMicros);
      Present(FrameUse::kMaySkip);
    }
  }

  void Say(std::string_view w) override { words = w; }

  // The final screen stays standing in the page, as the PC left it.
  [[noreturn]] void Exit(int code) override {
    Present(FrameUse::kAlways, true);
    page.End(code);
    std::abort();  // pages never come back from End
  }

  void Present(FrameUse use, bool final = false) {
    pc.textBeforeScreenKept = false;  // the page shows everything from here on
    if (words != spoken) {
      spoken = words;
      page.Speak(spoken);
    }
    if (SkipsFrame(use, page.ShowsPending())) {
      frameSkipped = true;
      return;
    }
    frameSkipped = false;
    CaptureScreen(pc, *next, page.NowMicros(), final);
    if (anyShown && *next == *shown) return;
    DrawPicture(pc, *picture, next->blinkVisible);
    page.Show(*picture, *next);
    std::swap(next, shown);
    anyShown = true;
  }

  void Sleep(uint64_t waitMicros) {
    page.Sleep(InputWait(input, page.NowMicros(), waitMicros));
    const uint64_t now = page.NowMicros();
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
