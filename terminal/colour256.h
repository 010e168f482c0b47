// The nearest colour of the xterm 256-colour set, for terminals without 24-bit colour. Only the
// 6x6x6 cube and the grey ramp are used: indices 0..15 are the user's themeable colours.
#pragma once
#include <cstdint>

#include "pc/pc.h"

uint8_t NearestXterm256(Rgb c);
Rgb Xterm256Rgb(uint8_t index);
