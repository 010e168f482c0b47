/*
 * Checks that whatever the program switches on in the terminal is put back on leaving. The first
 * test encodes real frames, has UndosNeededBy scan their bytes for changes, and looks for each
 * undo in the switch-off sequences. The others pin the exact order of those sequences, the return
 * of a palette found earlier, and the raw mode flags.
 */
#include "terminal/terminal_modes.h"
#include "tty/raw_mode.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "display/console.h"
#include "display/palette_fader.h"
#include "tests/test_pc/test_host.h"

namespace {

// Every kind of change a frame makes to the terminal, and the undo that the list must hold for it.
std::set<std::string> UndosNeededBy(const std::string& frames) {
  std::set<std::string> needed;
  std::smatch m;
  // Both h and l count as a change, so a mode that frames merely switch off needs its undo too.
  // For example, "\x1b[?2026h" asks for "\x1b[?2026l", while either form of mode 25 asks for
  // "\x1b[?25h".
  for (auto it = frames.cbegin(); std::regex_search(it, frames.cend(), m, std::regex("\x1b\\[\\?(\\d+)[hl]"));
       it = m.suffix().first) {
    const std::string mode = m[1];
    needed.insert(mode == "25" ? "\x1b[?25h" : "\x1b[?" + mode + "l");  // the cursor is shown again
  }
  if (frames.find(" q") != std::string::npos) needed.insert("\x1b[0 q");
  if (frames.find('m') != std::string::npos) needed.insert("\x1b[0m");
  if (frames.find("\x1b]P") != std::string::npos) needed.insert("\x1b]R");
  if (frames.find("\x1b]4;") != std::string::npos) needed.insert("\x1b]104\x1b\\");
  return needed;
}

TEST(TerminalModes, EveryModeTheFramesSetIsUndoneByTheList) {
  for (ColourMode mode : {ColourMode::kTrueColour, ColourMode::kXterm256, ColourMode::kLinuxConsole,
                          ColourMode::kXtermPalette}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TestHost host;
    StartTestPc(host);
    TerminalPen pen;
    Frame held, next;
    ForgetFrame(held);
    std::string frames;
    // A screen with text, the cursor shown and hidden, and a palette change.
    for (int step = 0; step < 4; ++step) {
      MoveCursor(1 + step, 2);
      SetForeground(static_cast<uint8_t>(9 + step));
      WriteText("modes");
      if (step % 2) HideCursor(); else ShowCursor();
      // The value runs 40, 39, 38, 37, so each step brings a new colour for the encoder to handle.
      pc.dac[7][0] = static_cast<uint8_t>(40 - step);
      BuildFrame(pc, next, mode);
      EncodeFrame(&held, next, mode, pen, frames, step == 3 ? FrameDetail::kExact : FrameDetail::kVisible);
    }
    if (mode == ColourMode::kXtermPalette) {
      ASSERT_NE(frames.find("\x1b]4;"), std::string::npos) << "the palette change went out as OSC 4";
    }
    const auto modes = ModesFor(mode);
    // The two lists are joined because an undo may stand in either one.
    const std::string off = SwitchOffSequence(modes, ModeTerminal::kScreen) +
                            SwitchOffSequence(modes, ModeTerminal::kKeyboard);
    for (const std::string& undo : UndosNeededBy(frames + SwitchOnSequence(modes, ModeTerminal::kKeyboard))) {
      EXPECT_NE(off.find(undo), std::string::npos) << "nothing undoes what " << undo << " puts back";
    }
    for (const TerminalMode& m : modes) EXPECT_FALSE(m.off.empty()) << m.name;
  }
}

TEST(TerminalModes, OffBeginsWithAStringEndAndRunsInReverse) {
  const auto modes = ModesFor(ColourMode::kTrueColour);
  // The leading string end closes an OSC that was cut off midway; without it the terminal could
  // swallow the undos as part of that string.
  EXPECT_EQ(SwitchOffSequence(modes, ModeTerminal::kScreen), "\x1b\\\x1b[0 q\x1b[?25h\x1b[0m\x1b[X\x1b[?2026l");
  EXPECT_EQ(SwitchOffSequence(modes, ModeTerminal::kKeyboard), "\x1b\\\x1b[?2004l");
  EXPECT_EQ(SwitchOnSequence(modes, ModeTerminal::kKeyboard), "\x1b[?2004h");
  EXPECT_EQ(SwitchOffSequence(ModesFor(ColourMode::kLinuxConsole), ModeTerminal::kScreen),
            "\x1b\\\x1b]R\x1b[?25h\x1b[0m\x1b[X\x1b[?2026l");
}

// A palette is given back as the terminal had it, never reset: a reset means the configured
// defaults in some terminals (wiping a theme) and nothing at all in others.
TEST(TerminalModes, APaletteIsGivenBackAsFoundRatherThanReset) {
  const std::string found = "\x1b]4;1;rgb:1234/5678/9abc\x1b\\";
  for (ColourMode mode : {ColourMode::kXtermPalette, ColourMode::kLinuxConsole}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // With a found palette passed in, its bytes must appear and both reset forms must be gone.
    const std::string off = SwitchOffSequence(ModesFor(mode), ModeTerminal::kScreen, found);
    EXPECT_NE(off.find(found), std::string::npos);
    EXPECT_EQ(off.find("\x1b]104"), std::string::npos);
    EXPECT_EQ(off.find("\x1b]R"), std::string::npos);
  }
}

TEST(TerminalModes, RawModeReadsKeysOneByOneWithoutSignals) {
  termios cooked{};
  // These flags start set so that the checks below prove RawMode clears them. VMIN starts at 0 and
  // must become 1, which makes a read wait for at least one byte.
  cooked.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
  cooked.c_iflag = ICRNL | IXON;
  const termios raw = RawMode(cooked);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
}

}  // namespace
