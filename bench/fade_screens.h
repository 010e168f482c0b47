// The test PC showing one of the program's screens part way through a fade, for the frame
// benchmarks.
#pragma once
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/pc.h"

// The menu backdrop and the seven form screens: the full-screen pictures that fades cross.
inline const char* const kFadedScreens[] = {"05-menu",       "06-ansi",  "07-ascii",  "08-hires",
                                            "12-literature", "13-music", "14-coding", "15-internet"};

// Copies a screen file of resources/screens into screen memory.
inline bool LoadScreen(const std::string& name) {
  std::ifstream in(std::string(VARN_SCREENS_DIR) + "/" + name + ".bin", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() < static_cast<size_t>(kScreenBytes)) return false;
  std::copy(bytes.begin(), bytes.begin() + kScreenBytes, pc.screen);
  return true;
}

// The DAC as it stands after `step` steps of a fade-out from `start`.
inline void FadeDac(const uint8_t start[256][3], int step) {
  for (int i = 0; i < 128; ++i) {
    for (int c = 0; c < 3; ++c) pc.dac[i][c] = static_cast<uint8_t>(start[i][c] > step ? start[i][c] - step : 0);
  }
}
