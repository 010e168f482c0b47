// Names for the cases of a parameterised table, taken from each row's `name`:
//   INSTANTIATE_TEST_SUITE_P(Keys, LineEditorTest, ::testing::ValuesIn(kCases), CaseName);
#pragma once

#include <string>
#include <string_view>

// A test name may hold letters, digits and '_' only; anything else becomes '_'.
std::string TestName(std::string_view text);

inline constexpr auto CaseName = [](const auto& info) { return TestName(info.param.name); };
