// The blocks of docs/ssh-hosting.md that the ssh tests run, and the few words they change in
// them: each block is the fenced block right under a line "<!-- run by the test: NAME -->".
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/files.h"

namespace e2e::ssh {

inline std::optional<std::string> HostingDoc(const std::string& sourceDir) {
  return ReadFile(sourceDir + "/docs/ssh-hosting.md");
}

// The block's text between its fences, or nullopt when the page has no such block.
inline std::optional<std::string> DocBlock(std::string_view doc, std::string_view name) {
  const std::string marker = "<!-- run by the test: " + std::string(name) + " -->\n";
  std::size_t at = doc.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t fence = doc.find("```", at + marker.size());
  if (fence == std::string_view::npos || fence != at + marker.size()) return std::nullopt;
  std::size_t begin = doc.find('\n', fence);
  std::size_t end = doc.find("\n```", begin);
  if (begin == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
  return std::string(doc.substr(begin + 1, end - begin));
}

inline bool WordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// Replaces `from` where it stands as a whole word (`whole`) or anywhere; returns how often.
inline int Replace(std::string& text, std::string_view from, std::string_view to, bool whole) {
  int count = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    const bool before = at > 0 && WordCharacter(text[at - 1]);
    const bool after = at + from.size() < text.size() && WordCharacter(text[at + from.size()]);
    if (whole && (before || after)) {
      at += from.size();
      continue;
    }
    text.replace(at, from.size(), to);
    at += to.size();
    ++count;
  }
  return count;
}

// Gives a configuration keyword that stands first on its line (indented or not) a new value;
// returns on how many lines.
inline int SetKeyword(std::string& config, std::string_view keyword, std::string_view value) {
  int count = 0;
  std::size_t line = 0;
  while (line < config.size()) {
    std::size_t end = config.find('\n', line);
    if (end == std::string::npos) end = config.size();
    std::size_t word = config.find_first_not_of(" \t", line);
    if (word < end && config.compare(word, keyword.size(), keyword) == 0 &&
        word + keyword.size() < end && config[word + keyword.size()] == ' ') {
      const std::size_t valueAt = word + keyword.size() + 1;
      config.replace(valueAt, end - valueAt, value);
      end = valueAt + value.size();
      ++count;
    }
    line = end + 1;
  }
  return count;
}

}  // namespace e2e::ssh
