#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display/console.h"
#include "pc/pc.h"
#include "resources/resource_loader.h"
#include "tests/support/temp_dir.h"
#include "tests/test_pc/test_host.h"

namespace {

namespace fs = std::filesystem;

// A program of `bare` bytes with n entries appended, entry k's bytes all (k & 0xFF).
std::vector<uint8_t> Packed(int bare, int screens, int screenSize = kScreenBytes) {
  std::vector<uint8_t> out(static_cast<size_t>(bare), 0xEE);
  std::vector<int32_t> sizes = {bare};
  for (int k = 3; k < 3 + screens; ++k) {
    out.insert(out.end(), static_cast<size_t>(screenSize), static_cast<uint8_t>(k));
    sizes.push_back(screenSize);
  }
  AppendTrailer(out, sizes);
  return out;
}

struct LoaderTest : ::testing::Test {
  TestHost host;
  TempDir dir;
  const fs::path file = dir.file("varngen");
  void SetUp() override {
    StartTestPc(host);
    std::ofstream{file};  // there, empty, until a test builds it
  }
  int16_t Build(const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    InitResourceIndex();
    resourceIndex.executablePath = file.string();
    return BuildResourceIndex();
  }
};

TEST_F(LoaderTest, TypicalProgram) {
  ASSERT_EQ(Build(Packed(32800, 13)), kResultDone);
  EXPECT_EQ(resourceIndex.sizes[1], 84867);
  EXPECT_EQ(resourceIndex.offsets[1], 0);
  EXPECT_EQ(resourceIndex.offsets[2], 0);
  EXPECT_EQ(resourceIndex.sizes[2], 32800);
  EXPECT_EQ(resourceIndex.offsets[3], 32800);
  EXPECT_EQ(resourceIndex.offsets[15], 80800);
  EXPECT_EQ(resourceIndex.sizes[16], 0);
  EXPECT_EQ(resourceIndex.highestNumber, 15);
  EXPECT_TRUE(resourceIndex.built);
}

TEST_F(LoaderTest, NoEntriesLeavesWholeFile) {
  std::vector<uint8_t> bytes(100, 1);
  AppendTrailer(bytes, {});
  ASSERT_EQ(Build(bytes), kResultDone);
  EXPECT_EQ(resourceIndex.highestNumber, 1);
  EXPECT_EQ(resourceIndex.sizes[1], 111);
  EXPECT_EQ(resourceIndex.sizes[2], 0);
}

TEST_F(LoaderTest, DamagedTrailers) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int16_t result;
  };
  std::vector<Case> cases;
  auto good = Packed(500, 2);
  auto lastByte = good;
  lastByte.back() = 'x';
  cases.push_back({"magic's last byte not 0", lastByte, kResultNoMagic});
  auto firstByte = good;
  firstByte[firstByte.size() - 10] = '2';
  cases.push_back({"magic's first byte", firstByte, kResultNoMagic});
  cases.push_back({"shorter than the magic", {'_', 0}, kResultNoMagic});
  cases.push_back({"empty file", {}, kResultNoMagic});
  std::vector<uint8_t> onlyMagic(kTrailerMagic, kTrailerMagic + 10);
  cases.push_back({"magic alone, no count byte", onlyMagic, kResultNothing});
  std::vector<uint8_t> longList = {1, 2, 3};
  longList.push_back(3);  // three sizes announced, 3 bytes in front of the count
  longList.insert(longList.end(), kTrailerMagic, kTrailerMagic + 10);
  cases.push_back({"size list longer than the file", longList, kResultNothing});
  auto count255 = Packed(5000, 0);
  count255[count255.size() - 11] = 255;
  cases.push_back({"count 255", count255, kResultNothing});
  for (const Case& c : cases) {
    EXPECT_EQ(Build(c.bytes), c.result) << c.name;
  }
}

TEST_F(LoaderTest, LoadsPartsOfEntries) {
  // Entry 3 is all 3s, entry 4 all 4s, then the trailer.
  ASSERT_EQ(Build(Packed(1000, 2)), kResultDone);
  struct Case {
    const char* name;
    ResourceNumber number;
    uint16_t offset, count;
    int16_t result;
    std::size_t threes, fours, untouched;  // what lands in a 5000-byte destination
  };
  const Case cases[] = {
      {"whole entry with count 0", 3, 0, 0, 0, kScreenBytes, 0, 1000},
      {"count above the size reads the size", 3, 0, 5000, 0, kScreenBytes, 0, 1000},
      {"first 100 bytes", 3, 0, 100, 0, 100, 0, 4900},
      {"offset 100 reads on into the next entry", 3, 100, 0, 0, kScreenBytes - 100, 100, 1000},
      {"number 0 is absent", 0, 0, 0, -1, 0, 0, 5000},
      {"above the highest number is absent", 5, 0, 0, -1, 0, 0, 5000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dest(5000, 0xAA);
    EXPECT_EQ(LoadResource(c.number, dest, c.offset, c.count), c.result) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(std::count(dest.begin(), dest.begin() + kScreenBytes, 3)), c.threes) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(std::count(dest.begin(), dest.end(), 4)), c.fours) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(std::count(dest.begin(), dest.end(), 0xAA)), c.untouched) << c.name;
  }
}

TEST_F(LoaderTest, NumberOneIsWholeFile) {
  ASSERT_EQ(Build(Packed(1000, 1)), kResultDone);
  std::vector<uint8_t> dest(10, 0);
  EXPECT_EQ(LoadResource(1, dest, 0, 10), 0);
  EXPECT_EQ(dest, std::vector<uint8_t>(10, 0xEE));
}

TEST_F(LoaderTest, FetchPassesLow16Bits) {
  ASSERT_EQ(Build(Packed(1000, 1)), kResultDone);
  std::vector<uint8_t> dest(kScreenBytes, 0);
  FetchResource(3, dest, 65536, 65546);  // offset 0, count 10
  EXPECT_EQ(std::count(dest.begin(), dest.end(), 3), 10);
}

TEST_F(LoaderTest, NeverWritesPastTheDestination) {
  // A damaged size list claims a 60000-byte entry.
  std::vector<uint8_t> bytes(100, 0xEE);
  bytes.insert(bytes.end(), 60000, 7);
  AppendTrailer(bytes, {100, 60000});
  ASSERT_EQ(Build(bytes), kResultDone);
  std::vector<uint8_t> dest(kScreenBytes, 0);
  EXPECT_EQ(LoadResource(3, std::span(dest).first(kScreenBytes), 0, 0), 0);
  EXPECT_EQ(std::count(dest.begin(), dest.end(), 7), kScreenBytes);
}

TEST_F(LoaderTest, EntriesOutsideTheFile) {
  // Sizes larger than the file put entry 2 before its start: nothing is found there.
  std::vector<uint8_t> bytes(50, 0xEE);
  AppendTrailer(bytes, {9000, 40});
  ASSERT_EQ(Build(bytes), kResultDone);
  EXPECT_LT(resourceIndex.offsets[2], 0);
  std::vector<uint8_t> dest(100, 0xAA);
  EXPECT_EQ(LoadResource(2, dest, 0, 0), -1);
  // Entry 3 begins inside the file; an offset that takes the read behind the end reads nothing.
  EXPECT_EQ(LoadResource(3, dest, 1000, 10), 0);
  EXPECT_EQ(std::count(dest.begin(), dest.end(), 0xAA), 100);
}

// The screens come from the file the index was built from: deleted, or another file put in its
// place, the path no longer leads to it, and that must not change what a load reads.
TEST_F(LoaderTest, ReadsTheFileItWasBuiltFromWhateverThePathNamesNow) {
  struct Case {
    const char* name;
    bool replaced;  // false: deleted
  };
  const Case cases[] = {{"deleted", false}, {"replaced by another file", true}};
  for (const Case& c : cases) {
    ASSERT_EQ(Build(Packed(1000, 1)), kResultDone) << c.name;
    fs::remove(file);
    if (c.replaced) {
      const fs::path other = dir.file("other");
      std::ofstream(other, std::ios::binary) << std::string(9000, 'z');
      fs::rename(other, file);
    }
    std::vector<uint8_t> dest(kScreenBytes, 0xAA);
    EXPECT_EQ(LoadResource(3, dest, 0, 0), 0) << c.name;
    EXPECT_EQ(std::count(dest.begin(), dest.end(), 3), kScreenBytes) << c.name;
  }
}

// An index whose trailer was unsound holds no file, and loads nothing.
TEST_F(LoaderTest, UnsoundIndexLoadsNothing) {
  std::vector<uint8_t> bytes(100, 0xEE);  // no trailer
  ASSERT_EQ(Build(bytes), kResultNoMagic);
  std::vector<uint8_t> dest(10, 0xAA);
  EXPECT_EQ(LoadResource(1, dest, 0, 0), -1);
  EXPECT_EQ(dest, std::vector<uint8_t>(10, 0xAA));
}

// Rebuilding gives the earlier file back, as the trailer fuzzer's thousands of builds need.
TEST_F(LoaderTest, RebuildingHoldsOneFile) {
  auto lowestFree = [] {
    const int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
  };
  ASSERT_EQ(Build(Packed(1000, 1)), kResultDone);
  const int afterOne = lowestFree();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Build(Packed(1000, 1)), kResultDone);
  Build({1, 2, 3});  // unsound: holds none
  EXPECT_EQ(Build(Packed(1000, 1)), kResultDone);
  EXPECT_EQ(lowestFree(), afterOne);
  InitResourceIndex();
  EXPECT_EQ(resourceIndex.file, -1);
  EXPECT_LT(lowestFree(), afterOne);
}

TEST_F(LoaderTest, CorruptProgramExits1) {
  auto bytes = Packed(1000, 1);
  bytes.back() = 1;
  Build(bytes);
  MoveCursor(1, 4);
  EXPECT_EQ(RunUntilExit([] { CheckExecutable(); }), 1);
  EXPECT_EQ(ScreenText(1, 4, 38), "FATAL ERROR: Executable is corrupted!!");
  EXPECT_EQ(pc.textBeforeScreen, "FATAL ERROR: Executable is corrupted!!\n");
}

TEST_F(LoaderTest, OpenFailureIsRunTimeError) {
  const std::string unreadable = file.string() + "-unreadable";
  std::ofstream(unreadable) << "x";
  fs::permissions(unreadable, fs::perms::none);
  struct Case {
    const char* name;
    std::string path;
    bool noHandleFree;
    int number;
  };
  const Case cases[] = {
      {"not found", "/nonexistent/varngen", false, 2},
      {"no path at all", "", false, 2},
      {"a file where a directory should be", file.string() + "/varngen", false, 3},
      {"no file handle free", file.string(), true, 4},
      {"not readable", unreadable, false, 5},
  };
  for (const Case& c : cases) {
    // Root reads it all the same; the end-to-end tests run the program as another user.
    if (c.number == 5 && geteuid() == 0) continue;
    InitResourceIndex();
    resourceIndex.executablePath = c.path;
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    if (c.noHandleFree) {
      // The lowest free descriptor becomes the limit.
      const int lowest = open("/dev/null", O_RDONLY);
      close(lowest);
      rlimit none = before;
      none.rlim_cur = static_cast<rlim_t>(lowest);
      setrlimit(RLIMIT_NOFILE, &none);
    }
    MoveCursor(1, 1);
    const int code = RunUntilExit([] { BuildResourceIndex(); });
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(code, c.number) << c.name;
    const std::string report = "Runtime error 00" + std::to_string(c.number) + " at ";
    EXPECT_EQ(ScreenText(1, 1, 21), report) << c.name;
  }
  fs::remove(unreadable);
}

}  // namespace
