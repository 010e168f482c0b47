/*
 * Answers from the environment as it is at each call; nothing is cached.
 */
#include "tests/support/tools.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

std::optional<std::string> FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The <= lets an empty last entry count as the current directory: "/bin:" tries /bin, then from
  // is 5, equal to the size, and "." is tried.
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t to = std::min(dirs.find(':', from), dirs.size());
    std::string candidate = (to > from ? dirs.substr(from, to - from) : ".") + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return std::nullopt;
}

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "0") != 0;
}
