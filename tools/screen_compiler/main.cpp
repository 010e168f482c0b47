// screen_compiler: turns a screen source into the 4000-byte image that ships, and back.
//
//   screen_compiler SOURCE.txt OUTPUT.bin
//   screen_compiler --decompile INPUT.bin OUTPUT.txt
//
// Decompiling takes a plain 4000-byte image or one followed by a SAUCE record (0x1A first), as
// PabloDraw and Moebius save them, so an artist can edit there and bring the picture back.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/screen_compiler/screen_source.h"

namespace {

bool ReadWhole(const char* path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWhole(const char* path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  out.close();
  return static_cast<bool>(out);
}

int Fail(const char* path, const std::string& why) {
  std::fprintf(stderr, "screen_compiler: %s: %s\n", path, why.c_str());
  return 1;
}

int Compile(const char* sourcePath, const char* binPath) {
  std::string text;
  if (!ReadWhole(sourcePath, text)) return Fail(sourcePath, "cannot read");
  ScreenBytes screen{};
  if (const std::string error = ParseScreenSource(text, screen); !error.empty()) {
    return Fail(sourcePath, error);
  }
  if (!WriteWhole(binPath, reinterpret_cast<const char*>(screen.data()), screen.size())) {
    return Fail(binPath, "cannot write");
  }
  return 0;
}

int Decompile(const char* binPath, const char* sourcePath) {
  std::string data;
  if (!ReadWhole(binPath, data)) return Fail(binPath, "cannot read");
  if (data.size() < kScreenBytes) {
    return Fail(binPath, std::to_string(data.size()) + " bytes, an image needs 4000");
  }
  if (data.size() > kScreenBytes && data[kScreenBytes] != '\x1A') {
    return Fail(binPath, "more than 4000 bytes and no SAUCE record after them");
  }
  ScreenBytes screen{};
  for (std::size_t i = 0; i < kScreenBytes; ++i) screen[i] = static_cast<unsigned char>(data[i]);
  std::string text;
  if (const std::string error = FormatScreenSource(screen, text); !error.empty()) {
    return Fail(binPath, error);
  }
  if (!WriteWhole(sourcePath, text.data(), text.size())) return Fail(sourcePath, "cannot write");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return Compile(argv[1], argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--decompile") return Decompile(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: screen_compiler SOURCE.txt OUTPUT.bin\n"
               "       screen_compiler --decompile INPUT.bin OUTPUT.txt\n");
  return 2;
}
