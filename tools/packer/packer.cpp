// Appends the thirteen screens and the trailer to the bare program:
//   packer <bare program> <screens directory> <output>
// Screens are the files NN-<role>.bin for NN = 03..15, each 4000 bytes, or 4000 bytes followed by
// a SAUCE record as ANSI editors save them. The output is written whole or not at all.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../../pc/screen_size.h"
#include "../../resources/resource_loader.h"

namespace fs = std::filesystem;

namespace {

// The range is inclusive at both ends, so main needs 3 to 15, thirteen screens, all present.
constexpr int kFirstScreen = 3;
constexpr int kLastScreen = 15;
constexpr std::size_t kSauceRecord = 128;
constexpr std::size_t kCommentLine = 64;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "packer: %s\n", message.c_str());
  std::exit(1);
}

// A file that can't be opened ends the program here, so callers get bytes without checking for
// failure.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die(path.string() + ": cannot be read");
  return {std::istreambuf_iterator<char>(in), {}};
}

// The 4000 screen bytes of a file, or a message saying what is wrong with it.
std::string CheckScreen(const std::vector<uint8_t>& bytes) {
  // An empty string means the file is good; any other result is worded to follow the file's path
  // in main's message.
  if (bytes.size() == kScreenBytes) return {};
  if (bytes.size() < kScreenBytes) {
    return "is " + std::to_string(bytes.size()) + " bytes; a screen is 4000 (80x25 cells of character and attribute)";
  }
  // The byte at index 4000 exists, as shorter and exact sizes have already returned. The size test
  // keeps the record read below from starting before index 4001.
  if (bytes[kScreenBytes] != 0x1A || bytes.size() < kScreenBytes + 1 + kSauceRecord) {
    return "has " + std::to_string(bytes.size() - kScreenBytes) +
           " bytes after its 4000 that are not a SAUCE record";
  }
  // The record is found from the end of the file because comment lines may lie between the 0x1A
  // and it.
  const uint8_t* sauce = &bytes[bytes.size() - kSauceRecord];
  if (std::memcmp(sauce, "SAUCE00", 7) != 0) return "ends in 128 bytes that are not a SAUCE record";
  std::size_t comments = sauce[104];
  // No comments gives 4000 + 1 + 128 = 4129 bytes; two give 4129 + 5 + 128 = 4262, the 5 being the
  // COMNT tag.
  std::size_t expected = kScreenBytes + 1 + kSauceRecord + (comments ? 5 + comments * kCommentLine : 0);
  if (bytes.size() != expected) {
    return "is " + std::to_string(bytes.size()) + " bytes; with its SAUCE record and " +
           std::to_string(comments) + " comment lines it should be " + std::to_string(expected) +
           " (the picture must be exactly 80x25)";
  }
  if (comments && std::memcmp(&bytes[kScreenBytes + 1], "COMNT", 5) != 0) {
    return "announces SAUCE comments but has no COMNT block";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Die("usage: packer <bare program> <screens directory> <output>");
  const fs::path bare = argv[1], screens = argv[2], output = argv[3];

  // Keyed by number, so the order in which the directory lists its files doesn't matter and a
  // second file for a number is caught.
  std::map<int, fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(screens, ec)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first so the three indexed characters exist; the two digits mean stoi
    // can't fail. Files with other names are skipped silently.
    if (entry.path().extension() != ".bin" || name.size() < 4 || !isdigit(name[0]) ||
        !isdigit(name[1]) || name[2] != '-') {
      continue;
    }
    int number = std::stoi(name.substr(0, 2));
    if (number < kFirstScreen || number > kLastScreen) Die(entry.path().string() + ": no screen has number " + std::to_string(number));
    if (found.count(number)) Die("two files for screen " + std::to_string(number) + ": " + found[number].string() + " and " + entry.path().string());
    found[number] = entry.path();
  }
  // Checked before the screens are looked up, or an unreadable directory would be reported as
  // screen 3 missing.
  if (ec) Die(screens.string() + ": " + ec.message());

  std::vector<uint8_t> out = ReadAll(bare);
  // Sizes stay in the order of the pieces in out: the program first, then 4000 per screen,
  // fourteen entries in all.
  std::vector<int32_t> sizes = {static_cast<int32_t>(out.size())};
  for (int n = kFirstScreen; n <= kLastScreen; ++n) {
    auto it = found.find(n);
    if (it == found.end()) Die(screens.string() + ": screen " + std::to_string(n) + " (" + (n < 10 ? "0" : "") + std::to_string(n) + "-<role>.bin) is missing");
    std::vector<uint8_t> bytes = ReadAll(it->second);
    std::string problem = CheckScreen(bytes);
    if (!problem.empty()) Die(it->second.string() + " " + problem);
    // Only the picture is copied; a SAUCE record and its comments are left behind.
    out.insert(out.end(), bytes.begin(), bytes.begin() + kScreenBytes);
    sizes.push_back(kScreenBytes);
  }
  AppendTrailer(out, sizes);

  // Kept beside the output, so the rename stays within one directory.
  const fs::path partial = output.string() + ".partial";
  {
    std::ofstream o(partial, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Flushing brings out buffered write errors, and a failed open shows here too. The block then
    // closes the file before it is renamed.
    if (!o.flush()) Die(partial.string() + ": cannot be written");
  }
  struct stat st;
  // The bare program's permissions, execute bits included, are set before the rename, so the
  // output appears under its name already runnable.
  if (stat(bare.c_str(), &st) == 0) chmod(partial.c_str(), st.st_mode & 07777);
  fs::rename(partial, output, ec);
  if (ec) Die(output.string() + ": " + ec.message());
  return 0;
}
