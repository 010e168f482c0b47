// Whole files read back, and the expected files kept under tests/fixtures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& path);

// The bytes of tests/fixtures/<name>; a fixture that cannot be read fails the test.
std::string Fixture(std::string_view name);
