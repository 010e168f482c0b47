// A benchmark's command line: --name=value options, nothing else.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// --name=TEXT, or fallback.
std::string TextOption(int argc, char** argv, std::string_view name, const char* fallback);
// --name=N, or fallback when it is not given.
int Option(int argc, char** argv, std::string_view name, int fallback);
// "1,2,3" as numbers.
std::vector<int> Numbers(const std::string& list);
