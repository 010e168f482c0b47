// Whether the Linux console's font can draw the pictures, and what the user is told when not.
#include "tty/linux_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FontCase {
  const char* name;
  std::vector<char32_t> font;
  std::u32string missing;
};

TEST(ConsoleFont, TheMissingPictureGlyphsAreNamed) {
  const std::vector<char32_t> ascii = {U'a', U'b', U' '};
  const FontCase cases[] = {
      {"every glyph", {U'\x2580', U'\x2584', U'\x2588', U'\x2591', U'\x2592', U'\x2593', U'a'}, U""},
      // As Debian's Lat15 fonts: light and medium shade and the full block, no half blocks.
      {"shades but no half blocks", {U'\x2591', U'\x2592', U'\x2588', U'a'}, U"\x2593\x2584\x2580"},
      {"none of them", ascii, U"\x2591\x2592\x2593\x2588\x2584\x2580"},
      {"an empty map", {}, U"\x2591\x2592\x2593\x2588\x2584\x2580"},
  };
  for (const FontCase& c : cases) {
    EXPECT_EQ(MissingPictureGlyphs(c.font), c.missing) << c.name;
  }
}

// Told in characters every console font has, within the width, each line ended with CR LF.
TEST(ConsoleFont, TheNoticeIsPlainTextWithinTheWidth) {
  for (int columns : {80, 40, 25}) {
    SCOPED_TRACE(columns);
    const std::string notice = FontNotice(U"\x2593\x2584\x2580", columns);
    std::string unwrapped = notice;
    for (std::size_t at; (at = unwrapped.find("\r\n")) != std::string::npos;) unwrapped.replace(at, 2, " ");
    EXPECT_NE(unwrapped.find("U+2593, U+2584, U+2580"), std::string::npos) << notice;
    EXPECT_NE(unwrapped.find("setfont default8x16"), std::string::npos);
    for (unsigned char c : notice) EXPECT_TRUE(c < 0x80) << "a byte the font may lack: " << int{c};
    std::size_t start = 0;
    for (std::size_t end; (end = notice.find("\r\n", start)) != std::string::npos; start = end + 2) {
      EXPECT_LE(end - start, static_cast<std::size_t>(columns));
    }
    EXPECT_EQ(start, notice.size()) << "the last line is not ended";
  }
}

}  // namespace
