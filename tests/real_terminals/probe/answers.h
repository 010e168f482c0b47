// What a terminal says back to the probe's queries, sorted out of the bytes read: palette
// entries, cursor reports, mode reports, status reports, and whatever else came (stray bytes).
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace probe {

struct Answers {
  std::map<int, std::string> palette;  // entry -> "rgb:rrrr/gggg/bbbb" as answered
  int cursorReports = 0;
  int firstRow = 0, firstColumn = 0;   // of the first cursor report
  std::optional<int> cursorMode;       // DECRQM ?25: 1 set, 2 reset, 0 unknown
  int statusReports = 0;
  std::string other;                   // bytes that are no answer
};

// Sorts bytes into a. An OSC string ends in BEL, ST or an ESC that starts no ST (urxvt).
// Returns how many bytes were taken; an unfinished sequence at the end is left.
std::size_t Sort(std::string_view bytes, Answers& a);

}  // namespace probe
