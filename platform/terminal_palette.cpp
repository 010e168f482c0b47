#include "platform/terminal_palette.h"

#include <cstdio>

namespace {

using Stage = TerminalPalette::Stage;

constexpr uint16_t kAllEntries = 0xFFFF;

// A colour no entry is likely to hold already, far from the one found, in 8 bits a component
// as the pictures' colours are written: then any terminal's storage keeps it exactly.
PaletteColour ProbeFor(PaletteColour found) {
  auto away = [](uint16_t v) -> uint16_t {
    const unsigned high = v >> 8;
    return static_cast<uint16_t>((high < 0x80 ? high + 0x5A : high - 0x5A) * 0x101);
  };
  return {away(found.r), away(found.g), away(found.b)};
}

// Read back as written, to the 8 bits written.
bool SameIn8Bits(PaletteColour a, PaletteColour b) {
  return a.r >> 8 == b.r >> 8 && a.g >> 8 == b.g >> 8 && a.b >> 8 == b.b >> 8;
}

std::string Refuse(TerminalPalette& p) {
  std::string out;
  // The probe may have been taken in part (or be taken later): its entry goes back as found.
  if (p.stage == Stage::kProving) AppendPaletteWrite(out, kProbeEntry, p.found[kProbeEntry]);
  p.stage = Stage::kRefused;
  return out;
}

}  // namespace

void AppendPaletteWrite(std::string& out, uint8_t entry, PaletteColour colour) {
  char bytes[40];
  std::snprintf(bytes, sizeof bytes, "\x1b]4;%u;rgb:%04x/%04x/%04x\x1b\\", unsigned{entry}, unsigned{colour.r},
                unsigned{colour.g}, unsigned{colour.b});
  out += bytes;
}

std::string AskPalette(TerminalPalette& p, uint32_t statusQuery, uint64_t now) {
  std::string out;
  for (int n = 0; n < kPaletteEntries; ++n) out += "\x1b]4;" + std::to_string(n) + ";?\x1b\\";
  p = TerminalPalette{};
  p.stage = Stage::kAsking;
  p.awaitedQuery = statusQuery;
  p.sinceMicros = now;
  return out;
}

void TakePaletteAnswer(TerminalPalette& p, uint8_t entry, PaletteColour colour) {
  if (p.stage == Stage::kAsking && entry < kPaletteEntries) {
    p.found[entry] = colour;
    p.known = static_cast<uint16_t>(p.known | 1u << entry);
  } else if (p.stage == Stage::kProving && entry == kProbeEntry) {
    p.probeAnswered = true;
    p.probeSeen = colour;
  }
}

std::string TakeStatusAnswered(TerminalPalette& p, uint32_t answered, uint32_t nextQuery, uint64_t now) {
  if ((p.stage != Stage::kAsking && p.stage != Stage::kProving) || answered < p.awaitedQuery) return {};
  if (p.stage == Stage::kAsking) {
    // An entry whose value is not known is never changed: all of them, or no palette.
    if (p.known != kAllEntries) return Refuse(p);
    p.stage = Stage::kProving;
    p.probe = ProbeFor(p.found[kProbeEntry]);
    p.awaitedQuery = nextQuery;
    p.sinceMicros = now;
    std::string out;
    AppendPaletteWrite(out, kProbeEntry, p.probe);
    out += "\x1b]4;" + std::to_string(kProbeEntry) + ";?\x1b\\";
    return out;
  }
  if (!p.probeAnswered || !SameIn8Bits(p.probeSeen, p.probe)) return Refuse(p);
  p.stage = Stage::kProven;  // the probe entry is set to the picture's colour by the next frame
  return {};
}

std::string TakePaletteTime(TerminalPalette& p, uint64_t now) {
  if ((p.stage != Stage::kAsking && p.stage != Stage::kProving) || now - p.sinceMicros < kPalettePatienceMicros) {
    return {};
  }
  return Refuse(p);
}

bool PaletteProven(const TerminalPalette& p) { return p.stage == Stage::kProven; }

std::string GiveBackPalette(const TerminalPalette& p) {
  if (p.stage != Stage::kProven) return {};
  std::string out;
  for (uint8_t n = 0; n < kPaletteEntries; ++n) AppendPaletteWrite(out, n, p.found[n]);
  return out;
}
