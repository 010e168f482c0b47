// What the signal restore (tty/terminal_signals.h) writes, kept ready as the run goes on: the
// picture a signal leaves standing, as the screen changes, and the modes' undo, as the colour
// path changes; and the line below a picture where the shell starts again.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pc/pc.h"
#include "terminal/frame.h"
#include "terminal/terminal_modes.h"

// What is left standing when a signal ends the program: the whole PC screen in the standard
// colours, whatever a fade had reached, in colours that outlive the terminal's palette (`direct`
// where the frames go through it; on the Linux console its palette loaded with them first), and
// the cursor on a line of its own below. Appended to `bytes`, which the caller keeps reserved so
// that building it again allocates nothing.
void AppendRestorePicture(ColourMode mode, ColourMode direct, std::string& bytes);

// Moves the cursor to a line of its own below the last row of the frame that shows anything;
// below row 25 the window scrolls by a line.
std::string FreshLineBelow(const Frame& frame);

// The restore picture depends on the cells, the cursor and the colour path, not on the DAC: a
// fade's 64 steps share one, built once.
struct RestorePicture {
  struct Key {
    uint8_t screen[kScreenBytes];
    uint8_t cursor[4];
    ColourMode mode;
    bool operator==(const Key&) const = default;
  };
  Key key{};
  bool known = false;
  std::string bytes;  // where the picture is built, reserved at start so it allocates nothing
};

void ReserveRestorePicture(RestorePicture& r);

// Builds the picture of the PC's screen now and hands it to the signal restore, unless it is the
// one handed already. The terminal's palette as found goes first: over a link slow enough to cut
// the restore short, it is what matters most.
void UpdateRestorePicture(RestorePicture& r, ColourMode mode, ColourMode direct, std::string_view paletteFound);

// No picture is left standing (a notice stands instead) until the next update.
void DropRestorePicture(RestorePicture& r);

// The modes' undo for the screen's terminal (the palette given back as `paletteFound`) and the
// keyboard's, or both to the one terminal where the two are one.
void SetModesRestore(std::span<const TerminalMode> modes, std::string_view paletteFound, int screenFd,
                     int keyboardFd);
