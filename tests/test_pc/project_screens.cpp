/*
 * Writes filler bytes, the project's screen files and a trailer to a temporary file, then builds
 * the resource index from it. The packing happens once per process, while the index is rebuilt on
 * each call. The menu start-up relies on that index being in place before the intro runs.
 */
#include "tests/test_pc/project_screens.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "pc/pc.h"
#include "record/application_record.h"
#include "resources/resource_loader.h"
#include "tests/support/temp_dir.h"
#include "tests/test_pc/test_host.h"

namespace {

namespace fs = std::filesystem;

std::string PackOnce() {
  std::vector<uint8_t> out(1234, 0x90);  // the stand-in program
  std::vector<int32_t> sizes = {static_cast<int32_t>(out.size())};
  std::vector<fs::path> screens;
  for (const auto& e : fs::directory_iterator(VARN_SCREENS_DIR)) {
    if (e.path().extension() == ".bin") screens.push_back(e.path());
  }
  // Directory order is unspecified; sorting by path gives each screen the same position in the
  // pack on every machine.
  std::sort(screens.begin(), screens.end());
  for (const fs::path& p : screens) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // Cuts or zero-pads each screen to the length recorded in sizes, so the sizes match the bytes
    // appended.
    bytes.resize(kScreenBytes);
    out.insert(out.end(), bytes.begin(), bytes.end());
    sizes.push_back(kScreenBytes);
  }
  AppendTrailer(out, sizes);

  // Static, because the returned path is used long after this function ends.
  static const TempDir dir;  // removed as the process ends
  const std::string path = dir.file("varngen");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return path;
}

}  // namespace

void UseProjectScreens() {
  static const std::string path = PackOnce();
  InitResourceIndex();
  resourceIndex.executablePath = path;
  BuildResourceIndex();
}

void StartAtMenuBackdrop(TestHost& host) {
  StartTestPc(host);
  UseProjectScreens();
  record = ApplicationRecord{};
  RunIntro();
  host.waits.clear();  // the intro's fades are not the test's
}
