/*
 * Fades the screen by rewriting VGA DAC entries one level per step on a fixed schedule.
 * workingPalette must hold the real colours, as ReadPalette loads them, before FadeOutAt or
 * FadeInAt runs; left all zero, it gives only black. Both set FadeStepDelay, which WaitForStep
 * reads at each step.
 */
#include "display/palette_fader.h"

#include "display/console.h"
#include "pc/pc.h"

Palette workingPalette;
uint16_t FadeStepDelay;

namespace {

// workingPalette before a fade out, copied back after it so the next fade in reaches it again.
Palette savedPalette;

constexpr int kFadeSteps = 64;

// Step k of a fade ends at start + (k + 1) x delay, so drawing time comes out of the wait.
void WaitForStep(uint64_t start, int step) {
  // With a delay of 25, step 0 ends 25 ms after start and step 63 at 1600 ms.
  WaitUntilMicros(start + uint64_t{FadeStepDelay} * 1000u * static_cast<uint64_t>(step + 1));
}

}  // namespace

void WriteDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  PortOut(0x3C8, index);
  PortOut(0x3C9, red);
  PortOut(0x3C9, green);
  PortOut(0x3C9, blue);
}

void ReadDacEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue) {
  PortOut(0x3C7, index);
  // The DAC moves from red to green to blue by itself, so these reads must keep their order.
  red = PortIn(0x3C9);
  green = PortIn(0x3C9);
  blue = PortIn(0x3C9);
}

void ReadPalette() {
  for (int i = 0; i < 256; ++i) {
    uint8_t* e = workingPalette.entries[i];
    ReadDacEntry(static_cast<uint8_t>(i), e[0], e[1], e[2]);
  }
}

void FadeOut(Palette& palette, uint8_t first, uint8_t last) {
  const uint64_t start = ConsoleMicros();
  for (int step = 0; step < kFadeSteps; ++step) {
    // An int counter lets last be 255 without wrapping round forever.
    for (int j = first; j <= last; ++j) {
      uint8_t* e = palette.entries[j];
      for (int c = 0; c < 3; ++c) {
        if (e[c] > 0) --e[c];
      }
      WriteDacEntry(static_cast<uint8_t>(j), e[0], e[1], e[2]);
    }
    WaitForStep(start, step);
  }
}

void FadeIn(const Palette& palette, uint8_t first, uint8_t last) {
  Palette shown{};
  const uint64_t start = ConsoleMicros();
  for (int step = 0; step < kFadeSteps; ++step) {
    for (int j = first; j <= last; ++j) {
      const uint8_t* target = palette.entries[j];
      uint8_t* e = shown.entries[j];
      for (int c = 0; c < 3; ++c) {
        // A target of 10 is reached in steps 0 to 9, then held for the other 54.
        if (target[c] > e[c]) ++e[c];
      }
      WriteDacEntry(static_cast<uint8_t>(j), e[0], e[1], e[2]);
    }
    WaitForStep(start, step);
  }
}

void FadeOutAt(uint16_t delayMs) {
  savedPalette = workingPalette;
  FadeStepDelay = delayMs;
  FadeOut(workingPalette, 0, 127);
  workingPalette = savedPalette;
}

void FadeInAt(uint16_t delayMs) {
  FadeStepDelay = delayMs;
  FadeIn(workingPalette, 0, 127);
}
