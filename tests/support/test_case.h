// One row of a table test: what goes in and what must come out, checked by one helper that names
// the input when the result is wrong.
#pragma once

#include <gtest/gtest.h>

template <class In, class Out = In>
struct TestCase {
  In input;
  Out result;
};

template <class Actual, class In, class Out>
void ExpectResultMatches(const Actual& actual, const TestCase<In, Out>& testCase) {
  EXPECT_EQ(actual, testCase.result) << "with input " << ::testing::PrintToString(testCase.input);
}
