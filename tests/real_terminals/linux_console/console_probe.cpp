// Runs inside the VM: writes the 16 colours the display hardware shows for the console's colour
// indices (VGA order, 8 bits a channel, 48 bytes) to standard output. The kernel's GIO_CMAP
// answers the default map, never what ESC ] P changed, so the live colours are read where they
// are used: the framebuffer's colour map (fbcon) or the VGA DAC (vgacon).
// `console_probe unimap TTY` writes the loaded font's Unicode map instead, a line
// "codepoint glyph" (hex) for each entry, as GIO_UNIMAP gives it back.
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using Colours = std::array<unsigned char, 48>;

bool ReadFramebuffer(Colours& out) {
  int fd = open("/dev/fb0", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<__u16, 16> red{}, green{}, blue{};
  fb_cmap map{0, 16, red.data(), green.data(), blue.data(), nullptr};
  bool ok = ioctl(fd, FBIOGETCMAP, &map) == 0;
  close(fd);
  for (int i = 0; ok && i < 16; ++i) {
    out[3 * i] = static_cast<unsigned char>(red[i] >> 8);
    out[3 * i + 1] = static_cast<unsigned char>(green[i] >> 8);
    out[3 * i + 2] = static_cast<unsigned char>(blue[i] >> 8);
  }
  return ok;
}

void ReadDacOnce(Colours& out) {
  outb(0, 0x3c7);  // read index 0, then red, green, blue of each entry in turn
  for (unsigned char& c : out) {
    unsigned v = inb(0x3c9) & 0x3f;
    c = static_cast<unsigned char>(v << 2 | v >> 4);
  }
}

// The DAC's read and write sequences share one sub-index, so a fade step written by the kernel
// in the middle of a read shifts it: two equal reads in a row are taken as the truth.
bool ReadDac(Colours& out) {
  if (ioperm(0x3c6, 4, 1) != 0) return false;
  Colours again{};
  ReadDacOnce(out);
  for (int tries = 0; tries < 20; ++tries) {
    ReadDacOnce(again);
    if (again == out) return true;
    out = again;
  }
  return false;
}

// Asked for the size first; a font loaded in between is asked for again.
bool PrintUnimap(const char* tty) {
  int fd = open(tty, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unipair> pairs;
  for (int attempt = 0; attempt < 3; ++attempt) {
    unimapdesc desc{static_cast<unsigned short>(pairs.size()), pairs.data()};
    if (ioctl(fd, GIO_UNIMAP, &desc) == 0) {
      close(fd);
      for (unsigned short i = 0; i < desc.entry_ct; ++i) std::printf("%04x %x\n", pairs[i].unicode, pairs[i].fontpos);
      return std::fflush(stdout) == 0;
    }
    if (errno != ENOMEM || desc.entry_ct <= pairs.size()) break;
    pairs.resize(desc.entry_ct);
  }
  close(fd);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Colours colours{};
  bool ok = false;
  if (argc == 2 && std::strcmp(argv[1], "fb") == 0) {
    ok = ReadFramebuffer(colours);
  } else if (argc == 2 && std::strcmp(argv[1], "dac") == 0) {
    ok = ReadDac(colours);
  } else if (argc == 3 && std::strcmp(argv[1], "unimap") == 0) {
    if (PrintUnimap(argv[2])) return 0;
    std::perror("console_probe");
    return 1;
  } else {
    std::fputs("usage: console_probe fb|dac|unimap TTY\n", stderr);
    return 2;
  }
  if (!ok) {
    std::perror("console_probe");
    return 1;
  }
  return write(1, colours.data(), colours.size()) == static_cast<ssize_t>(colours.size()) ? 0 : 1;
}
