/*
 * Builds the bytes of the signal restore ahead of time, so that they are ready when a signal
 * comes. An update compares the screen, cursor and colour mode with the last key; on a change it
 * rebuilds palette, frame and closing cursor move in one buffer and hands that over. The undo of
 * the terminal modes is registered separately from the picture.
 */
#include "tty/restore_picture.h"

#include <cstring>

#include "terminal/build_hook.h"
#include "tty/terminal_signals.h"

void AppendRestorePicture(ColourMode mode, ColourMode direct, std::string& bytes) {
  if (mode == ColourMode::kXtermPalette) mode = direct;
  ReportBuilt(Built::kRestorePicture);
  Frame frame;
  BuildFrameInColours(pc, frame, mode, StandardTextColours());
  TerminalPen pen;
  // The console's own palette first: entries no cell shows are left at its defaults.
  bytes += mode == ColourMode::kLinuxConsole ? "\x1b]R\x1b[0m" : "\x1b[0m";
  EncodeFrame(nullptr, frame, mode, pen, bytes, FrameDetail::kExact);
  bytes += FreshLineBelow(frame);
}

std::string FreshLineBelow(const Frame& frame) {
  int last = -1;
  for (int i = 0; i < kColumns * kRows; ++i) {
    const FrameCell& cell = frame.cells[i];
    if (cell.glyph != U' ' && cell.glyph != U'\x00A0') last = i / kColumns;
    // A blank on a coloured background still shows, so its row counts as used.
    if (!(cell.bg == CellColour{})) last = i / kColumns;
  }
  if (last + 1 >= kRows) return "\x1b[" + std::to_string(kRows) + ";1H\r\n";
  // Here last counts from 0 but terminal rows from 1: a picture ending at index 4 gives row 6, and
  // an empty frame, with last still -1, gives row 1.
  return "\x1b[" + std::to_string(last + 2) + ";1H";
}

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
  // Without this an unchanged screen would match the old key and the next update would hand over
  // nothing.
  r.known = false;
}

void SetModesRestore(std::span<const TerminalMode> modes, std::string_view paletteFound, int screenFd,
                     int keyboardFd) {
  const std::string screenOff = SwitchOffSequence(modes, ModeTerminal::kScreen, paletteFound);
  const std::string keyboardOff = SwitchOffSequence(modes, ModeTerminal::kKeyboard);
  if (keyboardFd == screenFd) {
    SetRestoreSequence(kScreenRestore, screenFd, screenOff + keyboardOff);
    // Descriptor -1 and empty bytes clear the keyboard's slot, as its undo already follows the
    // screen's.
    SetRestoreSequence(kKeyboardRestore, -1, {});
  } else {
    SetRestoreSequence(kScreenRestore, screenFd, screenOff);
    SetRestoreSequence(kKeyboardRestore, keyboardFd, keyboardOff);
  }
}
