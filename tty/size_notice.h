// The notice shown while the window is smaller than the picture.
#pragma once
#include <string>
#include <string_view>

// The notice for a window of columns x rows, word-wrapped to its width (a word wider than the
// window is broken), lines ended with CR LF, the last one too, so whatever prints next starts on
// a fresh line.
std::string SizeNotice(int columns, int rows);
// Any notice's text so wrapped.
std::string WrapNotice(std::string_view text, int columns);
