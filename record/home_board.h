// The group's home board, named in the closing texts of the application file and the screens.
#pragma once
#include <string_view>

inline constexpr std::string_view kHomeBoardName = "Oleander's Keep";
inline constexpr std::string_view kHomeBoardNumber = "(555) 867-0142";
