#include "pc/pc.h"

#include <cstring>

Pc pc;

namespace {

// The colour text mode loads the 64 EGA colours into DAC entries 0..63 (two bits per gun);
// the entries above are not used by text and start black here.
void LoadEgaColour(uint8_t entry[3], int index) {
  // Bits: 0 blue, 1 green, 2 red (2/3 intensity); 3 blue, 4 green, 5 red (1/3 intensity).
  auto gun = [&](int hi, int lo) {
    return static_cast<uint8_t>(((index >> hi) & 1) * 42 + ((index >> lo) & 1) * 21);
  };
  entry[0] = gun(2, 5);
  entry[1] = gun(1, 4);
  entry[2] = gun(0, 3);
}

// The default attribute controller map of colour text mode.
constexpr uint8_t kDefaultPaletteRegisters[16] = {0,  1,  2,  3,  4,  5,  20, 7,
                                                  56, 57, 58, 59, 60, 61, 62, 63};

uint8_t Expand6(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

}  // namespace

void ResetPc(Pc& p, Host* host) {
  for (int i = 0; i < kScreenBytes; i += 2) {
    p.screen[i] = ' ';
    p.screen[i + 1] = 0x07;
  }
  p.cursorColumn = 0;
  p.cursorRow = 0;
  p.cursorStart = 6;
  p.cursorEnd = 7;
  LoadStandardPalette(p);
  p.keyboard.clear();
  p.breakPending = false;
  p.textBeforeScreen.clear();
  p.textBeforeScreenKept = true;
  p.host = host;
}

void LoadStandardPalette(Pc& p) {
  for (int i = 0; i < 64; ++i) LoadEgaColour(p.dac[i], i);
  for (int i = 64; i < 256; ++i) std::memset(p.dac[i], 0, 3);
  p.dacWriteIndex = p.dacWriteComponent = 0;
  p.dacReadIndex = p.dacReadComponent = 0;
  std::memcpy(p.paletteRegister, kDefaultPaletteRegisters, sizeof p.paletteRegister);
}

void PortOut(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C7:
      pc.dacReadIndex = value;
      pc.dacReadComponent = 0;
      break;
    case 0x3C8:
      pc.dacWriteIndex = value;
      pc.dacWriteComponent = 0;
      break;
    case 0x3C9:
      pc.dac[pc.dacWriteIndex][pc.dacWriteComponent] = value & 0x3F;
      if (++pc.dacWriteComponent == 3) {
        pc.dacWriteComponent = 0;
        ++pc.dacWriteIndex;  // wraps at 256 like the hardware
      }
      break;
    default:
      break;
  }
}

uint8_t PortIn(uint16_t port) {
  if (port != 0x3C9) return 0xFF;
  uint8_t v = pc.dac[pc.dacReadIndex][pc.dacReadComponent];
  if (++pc.dacReadComponent == 3) {
    pc.dacReadComponent = 0;
    ++pc.dacReadIndex;
  }
  return v;
}

void SetCursorShape(uint8_t start, uint8_t end) {
  pc.cursorStart = start;
  pc.cursorEnd = end;
}

bool CursorHidden(const Pc& p) { return (p.cursorStart & 0x20) != 0; }

Rgb TextColourRgb(const Pc& p, uint8_t colour) {
  const uint8_t* e = p.dac[p.paletteRegister[colour & 0x0F]];
  return {Expand6(e[0]), Expand6(e[1]), Expand6(e[2])};
}
