#include "terminal/terminal_palette.h"

#include <cstdio>
#include <string_view>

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

PaletteStep Refuse(TerminalPalette& p) {
  PaletteStep step;
  // The probe may have been taken in part (or be taken later): its entry goes back as found.
  if (p.stage == Stage::kProving) AppendPaletteWrite(step.bytes, kProbeEntry, p.found[kProbeEntry]);
  p.stage = Stage::kRefused;
  return step;
}

// Every entry known: one is written and asked again.
PaletteStep Prove(TerminalPalette& p, uint32_t nextQuery, uint64_t now) {
  p.stage = Stage::kProving;
  p.probe = ProbeFor(p.found[kProbeEntry]);
  p.awaitedQuery = nextQuery;
  p.sinceMicros = now;
  PaletteStep step{{}, true};
  AppendPaletteWrite(step.bytes, kProbeEntry, p.probe);
  step.bytes += "\x1b]4;" + std::to_string(kProbeEntry) + ";?\x1b\\";
  return step;
}

bool Waiting(const TerminalPalette& p) { return p.stage == Stage::kAsking || p.stage == Stage::kProving; }

// One colour component of an answer: 1 to 4 hex digits, scaled to 16 bits as X11 reads them.
bool ParseComponent(const char*& p, const char* end, uint16_t& value) {
  uint32_t v = 0;
  int digits = 0;
  for (; p < end && *p != '/'; ++p, ++digits) {
    int h = (*p >= '0' && *p <= '9') ? *p - '0'
            : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
            : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10
                                       : -1;
    if (h < 0 || digits == 4) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  if (digits == 0) return false;
  const uint32_t most = (1u << (4 * digits)) - 1;
  value = static_cast<uint16_t>((v * 65535u + most / 2) / most);
  return true;
}

}  // namespace

bool ParsePaletteAnswer(std::string_view body, uint8_t& entry, PaletteColour& colour) {
  const char* p = body.data();
  const char* end = p + body.size();
  if (end - p < 2 || p[0] != '4' || p[1] != ';') return false;
  p += 2;
  int n = 0, digits = 0;
  for (; p < end && *p >= '0' && *p <= '9' && digits < 3; ++p, ++digits) n = n * 10 + (*p - '0');
  if (digits == 0 || n > 255 || end - p < 5 || std::string_view(p, 5) != ";rgb:") return false;
  p += 5;
  entry = static_cast<uint8_t>(n);
  uint16_t* components[3] = {&colour.r, &colour.g, &colour.b};
  for (int c = 0; c < 3; ++c) {
    if (c > 0 && (p == end || *p++ != '/')) return false;
    if (!ParseComponent(p, end, *components[c])) return false;
  }
  return p == end;
}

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

PaletteStep TakePaletteAnswer(TerminalPalette& p, uint8_t entry, PaletteColour colour, uint32_t nextQuery,
                              uint64_t now) {
  if (p.stage == Stage::kAsking && entry < kPaletteEntries) {
    p.found[entry] = colour;
    p.known = static_cast<uint16_t>(p.known | 1u << entry);
    if (p.known == kAllEntries) return Prove(p, nextQuery, now);
  } else if (p.stage == Stage::kProving && entry == kProbeEntry) {
    if (!SameIn8Bits(colour, p.probe)) return Refuse(p);
    p.stage = Stage::kProven;  // the probe entry is set to the picture's colour by the next frame
  }
  return {};
}

PaletteStep TakeStatusAnswered(TerminalPalette& p, uint32_t answered) {
  // An answer that was to come before this status answer did not: an entry whose value is not
  // known is never changed, and a probe not read back proves nothing.
  if (Waiting(p) && answered >= p.awaitedQuery) return Refuse(p);
  return {};
}

PaletteStep TakePaletteTime(TerminalPalette& p, uint64_t now) {
  if (Waiting(p) && now - p.sinceMicros >= kPalettePatienceMicros) return Refuse(p);
  return {};
}

bool PaletteProven(const TerminalPalette& p) { return p.stage == Stage::kProven; }

std::string GiveBackPalette(const TerminalPalette& p) {
  if (p.stage != Stage::kProven) return {};
  std::string out;
  for (uint8_t n = 0; n < kPaletteEntries; ++n) AppendPaletteWrite(out, n, p.found[n]);
  return out;
}
