// Fades through the VGA DAC.
#pragma once
#include <cstdint>

struct Palette {
  uint8_t entries[256][3];  // red, green, blue, 0..63
};

extern Palette workingPalette;
extern uint16_t FadeStepDelay;  // milliseconds after each of the 64 steps

void WriteDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void ReadDacEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue);
void ReadPalette();

void FadeOut(Palette& palette, uint8_t first, uint8_t last);
void FadeIn(const Palette& palette, uint8_t first, uint8_t last);

// The two halves every faded screen change is made of.
void FadeOutAt(uint16_t delayMs);  // save, fade entries 0..127 to black, copy back
void FadeInAt(uint16_t delayMs);
