// The VGA's picture of the screen memory: each project screen against ansilove's 9-pixel
// rendering of the same file, the ninth column of the line-drawing codes, the DAC as a fade
// leaves it, blink, and a glyph for every code a screen or a typed line can hold.
#include "pc/vga_picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tools.h"

namespace {

namespace fs = std::filesystem;

const fs::path kScreens = VARN_SCREENS_DIR;

std::vector<fs::path> ScreenFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kScreens)) {
    if (entry.path().extension() == ".bin") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void LoadScreen(const fs::path& file) {
  ResetPc(pc, nullptr);
  const auto bytes = ReadFile(file);
  ASSERT_TRUE(bytes.has_value()) << file;
  ASSERT_GE(bytes->size(), static_cast<std::size_t>(kScreenBytes)) << file;
  std::copy_n(bytes->begin(), kScreenBytes, pc.screen);
}

std::unique_ptr<VgaPicture> Draw(bool blinkVisible = true) {
  auto picture = std::make_unique<VgaPicture>();
  DrawPicture(pc, *picture, blinkVisible);
  return picture;
}

Rgb PixelAt(const VgaPicture& picture, int x, int y) {
  const uint8_t* p = &picture.rgba[(y * kPictureWidth + x) * 4];
  return {p[0], p[1], p[2]};
}

// Runs a program with its arguments as given (no shell); true when it exits 0.
bool RunProgram(const std::vector<std::string>& argv) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveAnsilove() { return FindInPath("ansilove").has_value(); }

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

std::optional<Image> ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) return std::nullopt;
  return image;
}

class AgainstAnsilove : public ::testing::TestWithParam<fs::path> {};

TEST_P(AgainstAnsilove, AtLeast99PercentOfPixelsAreTheSame) {
  if (!HaveAnsilove()) {
    SKIP_OR_FAIL_UNDER_CI("no ansilove (scripts/bootstrap installs it)", "no ansilove on PATH");
  }
  const fs::path& file = GetParam();
  TempDir dir;
  const std::string png = dir.file("screen.png");
  ASSERT_TRUE(RunProgram({"ansilove", "-q", "-b", "9", "-c", "80", "-o", png, file.string()}));
  const auto reference = ReadPng(png);
  ASSERT_TRUE(reference.has_value());
  ASSERT_EQ(reference->width, kPictureWidth);
  ASSERT_EQ(reference->height, kPictureHeight);

  LoadScreen(file);
  const auto picture = Draw();
  int same = 0;
  for (int i = 0; i < kPictureWidth * kPictureHeight; ++i) {
    same += std::equal(&picture->rgba[i * 4], &picture->rgba[i * 4 + 3], &reference->rgba[i * 4]);
  }
  const double share = 100.0 * same / (kPictureWidth * kPictureHeight);
  std::printf("%s: %.3f%% of pixels the same as ansilove -b 9\n", file.filename().c_str(), share);
  EXPECT_GE(share, 99.0);
}

INSTANTIATE_TEST_SUITE_P(Screens, AgainstAnsilove, ::testing::ValuesIn(ScreenFiles()),
                         [](const auto& screen) { return screen.param.stem().string().substr(3); });

// A horizontal line runs on through the ninth column; a letter's ninth column stays background.
TEST(VgaPicture, LineDrawingCodesRepeatTheirEighthColumnIntoTheNinth) {
  ResetPc(pc, nullptr);
  const uint8_t codes[] = {0xC4, 0xDF, 0xC0, 0xB3, 0xE0, 'M', 0xDB};
  for (int i = 0; i < 7; ++i) {
    pc.screen[i * 2] = codes[i];
    pc.screen[i * 2 + 1] = 0x1F;  // white on blue
  }
  const auto picture = Draw();
  const Rgb white{255, 255, 255}, blue{0, 0, 170};
  for (int i = 0; i < 7; ++i) {
    const bool repeats = codes[i] >= 0xC0 && codes[i] <= 0xDF;
    int eighthLit = 0;
    for (int line = 0; line < kCellHeight; ++line) {
      const Rgb eighth = PixelAt(*picture, i * kCellWidth + 7, line);
      const Rgb ninth = PixelAt(*picture, i * kCellWidth + 8, line);
      eighthLit += eighth == white;
      EXPECT_EQ(ninth, repeats ? eighth : blue) << "code " << int{codes[i]} << " line " << line;
    }
    if (codes[i] == 0xC4 || codes[i] == 0xDF || codes[i] == 0xDB) {
      EXPECT_GT(eighthLit, 0);
    }
  }
}

// A fade changes the DAC only; the picture shows the DAC's colours as they are.
TEST(VgaPicture, ColoursComeFromTheDacAsItIsNow) {
  LoadScreen(kScreens / "05-menu.bin");
  // Halfway through a fade: every entry at half its level; light red (DAC 60) set apart.
  for (auto& entry : pc.dac) {
    for (auto& gun : entry) gun /= 2;
  }
  pc.dac[60][0] = 1;
  pc.dac[60][1] = 2;
  pc.dac[60][2] = 3;
  const auto picture = Draw();
  bool sawLightRed = false;
  for (int i = 0; i < kColumns * kRows; ++i) {
    const uint8_t attribute = pc.screen[i * 2 + 1];
    const Rgb bg = TextColourRgb(pc, (attribute >> 4) & 7);
    const Rgb fg = TextColourRgb(pc, attribute & 15);
    const int x = (i % kColumns) * kCellWidth, y = (i / kColumns) * kCellHeight;
    for (int line = 0; line < kCellHeight; ++line) {
      for (int dx = 0; dx < kCellWidth; ++dx) {
        const Rgb c = PixelAt(*picture, x + dx, y + line);
        ASSERT_TRUE(c == fg || c == bg) << "cell " << i;
        sawLightRed |= (attribute & 15) == 12 && c == Rgb{4, 8, 12};
      }
    }
  }
  EXPECT_TRUE(sawLightRed) << "light red shows as DAC entry 60 widened to 8 bits";
}

TEST(VgaPicture, BlinkingCellsShowTheirForegroundOnlyInTheVisibleHalf) {
  ResetPc(pc, nullptr);
  EXPECT_FALSE(PictureBlinks(pc));
  pc.screen[0] = 0xDB;
  pc.screen[1] = 0x9E;  // blinking yellow on blue
  pc.screen[2] = 0xDB;
  pc.screen[3] = 0x1E;  // the same, steady
  EXPECT_TRUE(PictureBlinks(pc));
  const Rgb yellow{255, 255, 85}, blue{0, 0, 170};
  EXPECT_EQ(PixelAt(*Draw(true), 4, 8), yellow);
  EXPECT_EQ(PixelAt(*Draw(false), 4, 8), blue) << "bit 7 is blink, not a bright background";
  EXPECT_EQ(PixelAt(*Draw(false), kCellWidth + 4, 8), yellow);
  EXPECT_TRUE(BlinkVisibleAt(0));
  EXPECT_FALSE(BlinkVisibleAt(kBlinkHalfMicros));
  EXPECT_TRUE(BlinkVisibleAt(2 * kBlinkHalfMicros));
}

// Every code a screen holds, and every code a typed or pasted line can put on screen (all but
// the blanks), has a glyph of its own.
TEST(VgaFont, EveryCodeButTheBlanksHasAGlyph) {
  std::vector<bool> onScreens(256);
  for (const auto& file : ScreenFiles()) {
    const auto bytes = ReadFile(file);
    ASSERT_TRUE(bytes.has_value());
    for (int i = 0; i < kScreenBytes; i += 2) onScreens[static_cast<uint8_t>((*bytes)[i])] = true;
  }
  for (int code = 0; code < 256; ++code) {
    const auto& rows = GlyphRows(static_cast<uint8_t>(code));
    const bool blank = std::all_of(std::begin(rows), std::end(rows), [](uint8_t r) { return r == 0; });
    const bool meantBlank = code == 0x00 || code == 0x20 || code == 0xFF;
    EXPECT_EQ(blank, meantBlank) << "code " << code << (onScreens[code] ? " (on a screen)" : "");
  }
}

}  // namespace
