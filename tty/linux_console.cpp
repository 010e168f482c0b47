#include "tty/linux_console.h"

#include <cstdio>

#ifdef __linux__
#include <linux/kd.h>
#include <sys/ioctl.h>

#include <cerrno>
#endif

#include "tty/size_notice.h"

namespace {

// The characters the pictures are drawn with, in code page order.
constexpr char32_t kPictureGlyphs[] = {U'\x2591', U'\x2592', U'\x2593', U'\x2588', U'\x2584', U'\x2580'};

}  // namespace

std::u32string MissingPictureGlyphs(const std::vector<char32_t>& font) {
  std::u32string missing;
  for (char32_t glyph : kPictureGlyphs) {
    bool found = false;
    for (char32_t c : font) found = found || c == glyph;
    if (!found) missing += glyph;
  }
  return missing;
}

bool ReadConsoleGlyphs(int fd, std::vector<char32_t>& font) {
#ifdef __linux__
  // Asked once for the size, then for the map; a font loaded in between is asked for again.
  std::vector<unipair> pairs;
  for (int attempt = 0; attempt < 3; ++attempt) {
    unimapdesc desc{static_cast<unsigned short>(pairs.size()), pairs.data()};
    if (ioctl(fd, GIO_UNIMAP, &desc) == 0) {
      font.clear();
      for (unsigned short i = 0; i < desc.entry_ct && i < pairs.size(); ++i) font.push_back(pairs[i].unicode);
      return true;
    }
    if (errno != ENOMEM || desc.entry_ct <= pairs.size()) return false;
    pairs.resize(desc.entry_ct);
  }
#else
  (void)fd;
  (void)font;
#endif
  return false;
}

std::string FontNotice(const std::u32string& missing, int columns) {
  // The names, not the characters: this font would show diamonds for them.
  std::string names;
  for (char32_t c : missing) {
    char name[12];
    std::snprintf(name, sizeof name, "%sU+%04X", names.empty() ? "" : ", ", static_cast<unsigned>(c));
    names += name;
  }
  return WrapNotice("The console's font has no " + names +
                        ", which the pictures of varngen are drawn with; they would show as diamonds. "
                        "Load a font that has them, such as the kernel's own (setfont with no argument) or "
                        "default8x16 from console-data (setfont default8x16), and start varngen again. "
                        "Enter goes on as it is; Ctrl-C ends.",
                    columns);
}
