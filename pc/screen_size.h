// The colour text mode's screen: 80 columns by 25 rows, a character byte and an attribute byte
// a cell. On its own so that the tools that read and write screens share it with the PC.
#pragma once

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kScreenBytes = kColumns * kRows * 2;
