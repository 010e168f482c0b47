/*
 * Builds notices that fit a narrow window: SizeNotice words its message and WrapNotice breaks it
 * at spaces, filling each line as far as it goes.
 */
#include "tty/size_notice.h"

#include <string_view>

std::string SizeNotice(int columns, int rows) {
  return WrapNotice("varngen needs a terminal of at least 80x25; this one is " + std::to_string(columns) +
                        "x" + std::to_string(rows) + ". Make the window larger to go on.",
                    columns);
}

std::string WrapNotice(std::string_view text, int columns) {
  // Zero or negative columns count as 1, so the splitting loop below still advances.
  const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : 1;
  std::string out;
  std::size_t lineLength = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (lineLength > 0 && lineLength + 1 + word.size() > width) {
      out += "\r\n";
      lineLength = 0;
    } else if (lineLength > 0) {
      out += ' ';
      ++lineLength;
    }
    // The line is empty whenever this runs, so the subtraction cannot wrap. At width 5, abcdefgh
    // becomes abcde, then fgh.
    while (word.size() > width - lineLength) {  // only a word wider than the window
      out += word.substr(0, width - lineLength);
      word.remove_prefix(width - lineLength);
      out += "\r\n";
      lineLength = 0;
    }
    out += word;
    lineLength += word.size();
  }
  out += "\r\n";
  return out;
}
