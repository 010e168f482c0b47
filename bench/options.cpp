/*
 * Reads --name=value options by scanning argv afresh on each lookup, so nothing is stored and
 * unknown options pass silently.
 */
#include "bench/options.h"

#include <cstdlib>
#include <sstream>

std::string TextOption(int argc, char** argv, std::string_view name, const char* fallback) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).substr(0, prefix.size()) == prefix) return argv[i] + prefix.size();
  }
  return fallback;
}

int Option(int argc, char** argv, std::string_view name, int fallback) {
  const std::string text = TextOption(argc, argv, name, "");
  // An empty value also takes the fallback; text that is no number gives 0.
  return text.empty() ? fallback : std::atoi(text.c_str());
}

std::vector<int> Numbers(const std::string& list) {
  std::vector<int> out;
  std::istringstream in(list);
  // An empty item between commas counts as 0: "1,,3" gives 1, 0, 3.
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}
