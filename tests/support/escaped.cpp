/*
 * Works byte by byte; since the backslash is escaped too, a literal \x41 comes out as \x5cx41.
 */
#include "tests/support/escaped.h"

#include <cstdio>

std::string EscapedBytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}
