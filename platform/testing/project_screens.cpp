/*
 * Gives tests a program file with the project's screens appended, for the real resource loader to
 * read. PackOnce writes filler bytes, the screens, their sizes and the trailer to a temporary
 * file; the index is then pointed at it, and the menu start builds on that with a fresh record.
 */
#include "platform/testing/project_screens.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/application_record.h"
#include "display/palette_fader.h"
#include "platform/testing/test_host.h"
#include "resources/resource_loader.h"
#include "resources/screen_catalogue.h"

namespace {

namespace fs = std::filesystem;

std::string PackOnce() {
  std::vector<char> out(1234, '\x90');  // the stand-in program
  std::vector<uint32_t> sizes = {static_cast<uint32_t>(out.size())};
  std::vector<fs::path> screens;
  for (const auto& e : fs::directory_iterator(VARN_SCREENS_DIR)) {
    if (e.path().extension() == ".bin") screens.push_back(e.path());
  }
  // Directory order is unspecified; sorting fixes the entry numbers. The filler is entry 2, so the
  // first screen by name is entry 3.
  std::sort(screens.begin(), screens.end());
  for (const fs::path& p : screens) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Short files are padded with zeros and long ones cut, to match the 4000 recorded as the size.
    bytes.resize(4000);
    out.insert(out.end(), bytes.begin(), bytes.end());
    sizes.push_back(4000);
  }
  for (uint32_t s : sizes) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(s >> (8 * i)));
  }
  out.push_back(static_cast<char>(sizes.size()));
  out.insert(out.end(), kTrailerMagic, kTrailerMagic + sizeof kTrailerMagic);

  char name[] = "/tmp/varn-screens-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0 || write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::abort();
  close(fd);
  static std::string path = name;
  // Registered after path is constructed, so it runs before path is destroyed.
  std::atexit([] { unlink(path.c_str()); });
  return path;
}

}  // namespace

void UseProjectScreens() {
  static const std::string path = PackOnce();
  InitResourceIndex();
  // Must follow InitResourceIndex, which sets the running program's own path.
  resourceIndex.executablePath = path;
  BuildResourceIndex();
}

void StartAtMenuBackdrop(TestHost& host) {
  StartTestPc(host);
  UseProjectScreens();
  record = ApplicationRecord{};
  InitApplicationRecord();
  ReadPalette();
  HideCursor();
  ShowScreen(5);
}
