/*
 * Turns the text of an OSC 4 or OSC 104 into requests and writes the answer to a colour query.
 * ParsePaletteOsc() splits the text with Fields(), then reads indices with Index() and colours
 * with ParseColour(). A part that does not parse comes back as nullopt, which drops its own
 * request and leaves the others standing.
 */
#include "tests/support/palette_osc.h"

#include <cstdio>

namespace term {

namespace {

std::optional<unsigned> Hex(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// A component of 1 to 4 hex digits, scaled to 8 bits as xterm scales it ("f" is 255, "8" 136).
std::optional<uint8_t> Component(std::string_view digits) {
  const auto value = Hex(digits);
  if (!value) return std::nullopt;
  // The largest value that many digits can hold; adding half of it rounds to the nearest. "800"
  // gives (2048 * 255 + 2047) / 4095, which is 128.
  const unsigned top = (1u << (4 * digits.size())) - 1;
  return static_cast<uint8_t>((*value * 255 + top / 2) / top);
}

std::optional<int> Index(std::string_view text) {
  // Leading zeros count towards the three digits: "007" is 7, "0007" is refused.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return std::nullopt;
  return value;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  // Empty fields are kept, so indices and colours stay paired: "1;;2" gives "1", "" and "2". Empty
  // text gives one empty field.
  for (;;) {
    const std::size_t to = text.find(';', from);
    fields.push_back(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
    if (to == std::string_view::npos) return fields;
    from = to + 1;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
}

std::optional<Rgb> ParseColour(std::string_view text) {
  std::vector<std::string_view> parts;
  const bool hash = !text.empty() && text[0] == '#';
  if (text.substr(0, 4) == "rgb:") {
    std::string_view rest = text.substr(4);
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1))
      parts.push_back(rest.substr(0, slash));
    parts.push_back(rest);
  } else if (hash && (text.size() - 1) % 3 == 0) {
    // "#ff8800" has n = 2 and splits into ff, 88 and 00. A lone "#" gives n = 0, and Hex() refuses
    // the empty parts.
    const std::size_t n = (text.size() - 1) / 3;
    for (std::size_t i = 0; i < 3; ++i) parts.push_back(text.substr(1 + i * n, n));
  }
  if (parts.size() != 3) return std::nullopt;
  uint8_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    const std::string_view digits = parts[i];
    // "#" forms keep the high bits, as XParseColor does ("#f00" is 240,0,0); "rgb:" forms scale.
    const auto value = hash ? Hex(digits) : std::nullopt;
    if (hash && !value) return std::nullopt;
    // One digit moves up four bits, two stay, and longer ones lose their low bits: "123" becomes
    // 0x12.
    const auto scaled = hash ? std::optional<uint8_t>(static_cast<uint8_t>(
                                   digits.size() == 1 ? *value << 4 : *value >> (4 * (digits.size() - 2))))
                             : Component(digits);
    if (!scaled) return std::nullopt;
    rgb[i] = *scaled;
  }
  return Rgb{rgb[0], rgb[1], rgb[2]};
}

std::optional<std::vector<PaletteRequest>> ParsePaletteOsc(std::string_view text) {
  const std::size_t semicolon = text.find(';');
  const std::string_view number = text.substr(0, semicolon);
  if (number != "4" && number != "104") return std::nullopt;
  std::vector<PaletteRequest> requests;
  const std::vector<std::string_view> fields =
      semicolon == std::string_view::npos ? std::vector<std::string_view>{} : Fields(text.substr(semicolon + 1));
  using Kind = PaletteRequest::Kind;
  if (number == "104") {
    // "104" has no fields and "104;" a single empty one; both mean the whole palette, which a
    // default PaletteRequest stands for.
    if (fields.empty() || (fields.size() == 1 && fields[0].empty())) return std::vector{PaletteRequest{}};
    for (std::string_view f : fields) {
      if (auto i = Index(f)) requests.push_back({Kind::kReset, *i, {}});
    }
    return requests;
  }
  // A last index without a colour is ignored.
  for (std::size_t k = 0; k + 1 < fields.size(); k += 2) {
    const auto i = Index(fields[k]);
    if (!i) continue;
    if (fields[k + 1] == "?") {
      requests.push_back({Kind::kAsk, *i, {}});
    } else if (auto c = ParseColour(fields[k + 1])) {
      requests.push_back({Kind::kSet, *i, *c});
    }
  }
  return requests;
}

std::string PaletteAnswer(int index, Rgb c, std::string_view end) {
  char text[48];
  // Multiplying by 257 repeats the byte, so 0xbf is sent as bfbf, and Component() scales that back
  // to 0xbf.
  std::snprintf(text, sizeof text, "\x1b]4;%d;rgb:%04x/%04x/%04x", index, c.r * 257u, c.g * 257u, c.b * 257u);
  return text + std::string(end);
}

}  // namespace term
