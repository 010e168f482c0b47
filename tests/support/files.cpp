/*
 * Reads in binary mode, so line endings stay as they are. An unreadable fixture records a
 * non-fatal failure and yields an empty string, so the test runs on.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Fixture(std::string_view name) {
  const std::filesystem::path path = std::filesystem::path(VARN_FIXTURES_DIR) / name;
  std::optional<std::string> bytes = ReadFile(path);
  if (!bytes) ADD_FAILURE() << path << " cannot be read";
  return bytes.value_or("");
}
