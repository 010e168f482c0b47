#include "tty/restore_picture.h"

#include <cstring>

#include "terminal/frame_sender.h"
#include "tty/terminal_signals.h"

void ReserveRestorePicture(RestorePicture& r) { r.bytes.reserve(kRestoreFrameBytes); }

void UpdateRestorePicture(RestorePicture& r, ColourMode mode, ColourMode direct, std::string_view paletteFound) {
  RestorePicture::Key key{};
  std::memcpy(key.screen, pc.screen, sizeof key.screen);
  const uint8_t cursor[4] = {pc.cursorColumn, pc.cursorRow, pc.cursorStart, pc.cursorEnd};
  std::memcpy(key.cursor, cursor, sizeof key.cursor);
  key.mode = mode;
  if (r.known && key == r.key) return;
  r.key = key;
  r.known = true;
  // The palette is in the restore sequences too, for the ways out with no picture.
  r.bytes.clear();
  r.bytes += paletteFound;
  AppendRestorePicture(mode, direct, r.bytes);
  SetRestoreFrame(r.bytes);
}

void DropRestorePicture(RestorePicture& r) {
  SetRestoreFrame({});
  r.known = false;
}
