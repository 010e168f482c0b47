// The text form of a screen image, kept in the repository so that a picture can be read and
// diffed, and the 4000-byte image (character, attribute, row by row) built from it.
//
// A source has three layers of 25 rows, each row framed by '|' with exactly 80 cells between:
//   [glyphs]      the characters, as UTF-8 of their code page 437 glyphs
//   [foreground]  one hex digit per cell, 0..F
//   [background]  one digit per cell, 0..7 (so the blink bit can never be set)
// Blank lines and lines starting with ';' are ignored anywhere. Every cell is spelled out, so a
// source maps to exactly one image and an image back to one source.
//
// Header-only so that the screen tests can compile a source without a library of their own.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "pc/cp437.h"
#include "pc/screen_size.h"

inline constexpr int kScreenColumns = kColumns;
inline constexpr int kScreenRows = kRows;

using ScreenBytes = std::array<unsigned char, kScreenBytes>;

namespace screen_source_detail {

enum Layer { kGlyphs, kForeground, kBackground, kLayerCount };

inline constexpr std::string_view kLayerHeadings[kLayerCount] = {"[glyphs]", "[foreground]",
                                                                 "[background]"};

// Decodes one UTF-8 sequence at text[pos]; advances pos. Returns -1 for malformed input.
inline long DecodeUtf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  int length = 0;
  long value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return -1;
  }
  if (pos + static_cast<std::size_t>(length) > text.size()) return -1;
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
    if ((next & 0xC0) != 0x80) return -1;
    value = (value << 6) | (next & 0x3F);
  }
  pos += static_cast<std::size_t>(length);
  return value;
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the 80 cells of one framed row into the screen; returns an error text or "".
inline std::string ParseRow(std::string_view line, Layer layer, int row, ScreenBytes& out) {
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') {
    return "a row must start and end with '|'";
  }
  const std::string_view cells = line.substr(1, line.size() - 2);
  std::size_t pos = 0;
  int column = 0;
  while (pos < cells.size()) {
    if (column == kScreenColumns) return "more than 80 cells between the '|' frames";
    const std::size_t cell = 2 * static_cast<std::size_t>(row * kScreenColumns + column);
    const std::string where = "column " + std::to_string(column + 1) + ": ";
    if (layer == kGlyphs) {
      const long codePoint = DecodeUtf8(cells, pos);
      if (codePoint < 0) return where + "malformed UTF-8";
      const int code = UnicodeToCp437(static_cast<char32_t>(codePoint));
      if (code < 0) return where + "character has no code page 437 code";
      out[cell] = static_cast<unsigned char>(code);
    } else {
      const int value = HexValue(cells[pos++]);
      const int limit = layer == kForeground ? 15 : 7;
      if (value < 0 || value > limit) {
        return where + (layer == kForeground ? "foreground must be a hex digit 0..F"
                                             : "background must be a digit 0..7");
      }
      unsigned char& attribute = out[cell + 1];
      attribute = layer == kForeground
                      ? static_cast<unsigned char>((attribute & 0xF0) | value)
                      : static_cast<unsigned char>((attribute & 0x0F) | (value << 4));
    }
    ++column;
  }
  if (column != kScreenColumns) {
    return "row has " + std::to_string(column) + " cells, not 80";
  }
  return "";
}

// Two comment lines, tens then units, lined up with the cells below them.
inline void AppendRuler(std::string& out) {
  out += ';';
  for (int column = 1; column <= kScreenColumns; ++column) {
    out += column % 10 == 0 ? static_cast<char>('0' + (column / 10) % 10) : ' ';
  }
  out += "\n;";
  for (int column = 1; column <= kScreenColumns; ++column) {
    out += static_cast<char>('0' + column % 10);
  }
  out += '\n';
}

}  // namespace screen_source_detail

// Builds the image from a source. Returns "" on success, otherwise "line N: what is wrong";
// out is then incomplete.
inline std::string ParseScreenSource(std::string_view text, ScreenBytes& out) {
  using namespace screen_source_detail;
  out.fill(0);
  int rowsRead[kLayerCount] = {-1, -1, -1};  // -1: heading not seen yet
  int current = -1;
  int lineNumber = 0;
  auto closeLayer = [&]() -> std::string {
    if (current >= 0 && rowsRead[current] != kScreenRows) {
      return std::string(kLayerHeadings[current]) + " has " +
             std::to_string(rowsRead[current]) + " rows, not 25";
    }
    return "";
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string at = "line " + std::to_string(lineNumber) + ": ";
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      int found = -1;
      for (int layer = 0; layer < kLayerCount; ++layer) {
        if (line == kLayerHeadings[layer]) found = layer;
      }
      if (found < 0) return at + "unknown heading " + std::string(line);
      if (rowsRead[found] >= 0) return at + std::string(line) + " appears twice";
      if (std::string error = closeLayer(); !error.empty()) return at + error;
      current = found;
      rowsRead[found] = 0;
      continue;
    }
    if (current < 0) return at + "row before the first layer heading";
    if (rowsRead[current] == kScreenRows) {
      return at + std::string(kLayerHeadings[current]) + " has more than 25 rows";
    }
    const std::string error =
        ParseRow(line, static_cast<Layer>(current), rowsRead[current], out);
    if (!error.empty()) return at + error;
    ++rowsRead[current];
  }
  if (std::string error = closeLayer(); !error.empty()) return "at the end: " + error;
  for (int layer = 0; layer < kLayerCount; ++layer) {
    if (rowsRead[layer] < 0) return "missing layer " + std::string(kLayerHeadings[layer]);
  }
  return "";
}

// Writes the source of an image, each layer under a column ruler. Returns "" on success, or
// an error when a cell cannot be written (a character code below 32, or the blink bit set).
inline std::string FormatScreenSource(const ScreenBytes& screen, std::string& out) {
  using namespace screen_source_detail;
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.clear();
  for (int layer = 0; layer < kLayerCount; ++layer) {
    out += kLayerHeadings[layer];
    out += '\n';
    AppendRuler(out);
    for (int row = 0; row < kScreenRows; ++row) {
      out += '|';
      for (int column = 0; column < kScreenColumns; ++column) {
        const std::size_t cell = 2 * static_cast<std::size_t>(row * kScreenColumns + column);
        const unsigned char character = screen[cell];
        const unsigned char attribute = screen[cell + 1];
        const std::string where = "row " + std::to_string(row + 1) + " column " +
                                  std::to_string(column + 1) + ": ";
        if (layer == kGlyphs) {
          // Codes below 32 show as other glyphs whose code page 437 code would read back as
          // something else, so they cannot round-trip.
          if (character < 32) return where + "character code below 32";
          char utf8[4];
          out.append(utf8, static_cast<std::size_t>(EncodeUtf8(kCp437ToUnicode[character], utf8)));
        } else if (layer == kForeground) {
          out += kHex[attribute & 0x0F];
        } else {
          if (attribute & 0x80) return where + "blink bit set";
          out += kHex[attribute >> 4];
        }
      }
      out += "|\n";
    }
    if (layer + 1 < kLayerCount) out += '\n';
  }
  return "";
}
