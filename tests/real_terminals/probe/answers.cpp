/*
 * Splits the bytes read from a terminal into answers and strays. Sort finds each complete OSC or
 * CSI sequence and passes its body to TakeOsc or TakeCsi, which record what they recognise and
 * drop the rest. Results accumulate in the caller's Answers, so bytes already taken must be erased
 * before the next call, or they count twice.
 */
#include "tests/real_terminals/probe/answers.h"

#include <cstdlib>

namespace probe {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// "4;N;rgb:..." -> entry N.
void TakeOsc(std::string_view body, Answers& a) {
  if (body.substr(0, 2) != "4;") return;
  std::string_view rest = body.substr(2);
  std::size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return;
  const std::string number(rest.substr(0, semi));
  char* end = nullptr;
  long n = std::strtol(number.c_str(), &end, 10);
  // An empty or partly numeric index is dropped rather than stored as entry 0.
  if (end == number.c_str() || *end != '\0') return;
  a.palette[static_cast<int>(n)] = std::string(rest.substr(semi + 1));
}

void TakeCsi(std::string_view params, char final, Answers& a) {
  if (final == 'R') {
    int row = 0, column = 0;
    // Later reports only raise the count; the first position stays.
    if (std::sscanf(std::string(params).c_str(), "%d;%d", &row, &column) == 2 && a.cursorReports++ == 0) {
      a.firstRow = row;
      a.firstColumn = column;
    }
  } else if (final == 'y' && params.substr(0, 4) == "?25;") {
    a.cursorMode = std::atoi(std::string(params.substr(4)).c_str());
  } else if (final == 'n') {
    ++a.statusReports;
  }
}

}  // namespace

std::size_t Sort(std::string_view b, Answers& a) {
  std::size_t i = 0;
  while (i < b.size()) {
    if (b[i] != kEsc) {
      a.other += b[i++];
      continue;
    }
    if (i + 1 >= b.size()) return i;
    if (b[i + 1] == ']') {
      std::size_t j = i + 2;
      while (j < b.size() && b[j] != kBel && b[j] != kEsc) ++j;
      if (j >= b.size()) return i;
      if (b[j] == kEsc && j + 1 >= b.size()) return i;  // ST or a lone ESC: not known yet
      TakeOsc(b.substr(i + 2, j - i - 2), a);
      // ST is two bytes, BEL or a lone ESC one: in ESC ESC [0n the second ESC opens the next
      // answer.
      i = (b[j] == kEsc && b[j + 1] == '\\') ? j + 2 : j + 1;
      continue;
    }
    if (b[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7e)) ++j;
      if (j >= b.size()) return i;
      std::string_view params = b.substr(i + 2, j - i - 2);
      // ?25;1$y leaves ?25;1 here.
      if (!params.empty() && params.back() == '$') params.remove_suffix(1);
      TakeCsi(params, b[j], a);
      i = j + 1;
      continue;
    }
    // Only the ESC is stray; the byte after it is examined afresh.
    a.other += b[i++];
  }
  return i;
}

}  // namespace probe
