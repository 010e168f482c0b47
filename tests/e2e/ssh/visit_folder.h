// Visit folders a test makes itself, beside those the launcher makes. Their year is counted from
// this year's, so a folder of another year stays one on any day. How one sorts against the
// launcher's own, named by today's time, depends on the day: tests compare folders as sets.
#pragma once

#include <ctime>
#include <string>

namespace e2e::ssh {

// This year in UTC, as the launcher names its folders.
inline int ThisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc.tm_year + 1900;
}

// A name of the launcher's form (UTC time, 12 hex digits): `second` seconds into `year`.
inline std::string VisitFolderOfYear(int year, int second = 0) {
  return std::to_string(year) + "0101T0000" + (second < 10 ? "0" : "") + std::to_string(second) +
         "Z-0123456789ab";
}

}  // namespace e2e::ssh
