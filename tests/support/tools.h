// The tools a test needs from this machine: found on PATH, and what a test does when one is
// missing (a skip, but a failure under CI, which installs everything).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The executable `name` in a directory of PATH (/usr/bin:/bin without one); nullopt when none.
std::optional<std::string> FindInPath(const std::string& name);

// Whether CI runs the tests: CI set, to anything but empty or 0.
bool UnderCi();

// Skips the test with `skipWhy` where something it needs is missing; fails it with `failWhy`
// under CI. Both are streamed, so they may be expressions joined with <<.
#define SKIP_OR_FAIL_UNDER_CI(failWhy, skipWhy) \
  do {                                          \
    if (UnderCi()) GTEST_FAIL() << failWhy;     \
    GTEST_SKIP() << skipWhy;                    \
  } while (false)
