// The picture a signal leaves standing (AppendRestorePicture, terminal/frame_sender.h), kept
// ready in the signal restore (tty/terminal_signals.h) as the screen changes. It depends on the
// cells, the cursor and the colour path, not on the DAC: a fade's 64 steps share one, built once.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/pc.h"
#include "terminal/frame.h"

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
