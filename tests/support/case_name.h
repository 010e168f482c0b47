// Names for the cases of a parameterised table, taken from each row's `name`:
//   INSTANTIATE_TEST_SUITE_P(Keys, LineEditorTest, ::testing::ValuesIn(kCases), CaseName);
// and the same name wherever gtest prints such a row (--gtest_list_tests, a failure's
// "GetParam() = "), which would otherwise be a dump of the row's bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

// A test name may hold letters, digits and '_' only; anything else becomes '_'.
std::string TestName(std::string_view text);

inline constexpr auto CaseName = [](const auto& info) { return TestName(info.param.name); };

namespace case_name_detail {
// Hides every other PrintTo, so that only one declared beside the value is found.
void PrintTo();
template <class Value>
concept HasOwnPrintTo = requires(const Value& value, std::ostream* os) { PrintTo(value, os); };
template <class Value>
concept Plain = std::is_same_v<Value, std::remove_cvref_t<Value>> && !HasOwnPrintTo<Value>;
}  // namespace case_name_detail

// A row with a name, printed as its name.
template <class Row>
concept NamedRow = case_name_detail::Plain<Row> && std::is_class_v<Row> &&
                   requires(const Row& row) { std::string_view(row.name); };
// A scoped enum, printed as its number, as gtest prints a plain one.
template <class Value>
concept ScopedEnum = case_name_detail::Plain<Value> && std::is_enum_v<Value> &&
                     !std::is_convertible_v<Value, std::underlying_type_t<Value>>;

// gtest finds a PrintTo by the value's namespace, and each test file keeps its rows in an
// unnamed namespace of its own, which no shared PrintTo reaches; its printer is what every print
// of a value goes through.
namespace testing::internal {
template <class Row>
  requires NamedRow<Row>
class UniversalPrinter<Row> {
 public:
  static void Print(const Row& row, std::ostream* os) { *os << std::string_view(row.name); }
};
template <class Value>
  requires ScopedEnum<Value>
class UniversalPrinter<Value> {
 public:
  static void Print(Value value, std::ostream* os) {
    *os << +static_cast<std::underlying_type_t<Value>>(value);
  }
};
}  // namespace testing::internal
