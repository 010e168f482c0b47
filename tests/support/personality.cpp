/*
 * Keeps each terminal's behaviour as a row of one constant table. RowOf() finds a row by its
 * personality and Personalities() lends out the whole table; both refer to static storage, so what
 * they return stays valid while the program runs. Rows are filled by position and must follow the
 * field order of PersonalityRow, where several neighbouring flags have the same type and a swap
 * would still compile.
 */
#include "tests/support/personality.h"

namespace term {

namespace {

using std::chrono::milliseconds;
// This is the string terminator, ESC and a backslash. Personality::kSt is a scoped enumerator and
// a different thing.
constexpr std::string_view kSt = "\x1b\\";
constexpr std::string_view kLoneEsc = "\x1b";
constexpr std::string_view kBel = "\x07";
constexpr milliseconds kAtOnce{0};

// name, status, palette answers and their end, palette writes, bare OSC 104, OSC 104 ; n, delay
constexpr PersonalityRow kRows[] = {
    {Personality::kNone, "none", false, false, kSt, false, false, false, kAtOnce,
     "libvterm with its answers dropped: the program never learns what the terminal can do"},
    {Personality::kStatus, "status", true, false, kSt, false, false, false, kAtOnce,
     "answers status reports and has no palette to set, as most emulators without OSC 4"},
    {Personality::kXterm, "xterm", true, true, kSt, true, true, true, kAtOnce,
     "xterm's ctlseqs: the model the others differ from; kitty, alacritty and tmux reset as it does"},
    {Personality::kUrxvt, "urxvt", true, true, kLoneEsc, true, false, true, kAtOnce,
     "rxvt-unicode ends an answer to an ST query with ESC alone, and takes OSC 104 only with indices"},
    {Personality::kSt, "st", false, true, kBel, true, false, true, kAtOnce,
     "st answers palette queries (ended by BEL) but no status query, resets an entry by index and "
     "does nothing for a bare OSC 104"},
    {Personality::kMlterm, "mlterm", true, true, kSt, true, false, true, kAtOnce,
     "mlterm, like st, does nothing for a bare OSC 104"},
    {Personality::kKonsole, "konsole", true, true, kSt, false, false, false, kAtOnce,
     "Konsole answers palette queries from its profile but ignores palette writes: reads back unchanged"},
    {Personality::kVte, "vte", true, true, kSt, true, true, true, milliseconds(120),
     "VTE (sakura, xfce4-terminal) acts like xterm, but its status answers can come late: after an "
     "ending signal the last one lands when the program is gone"},
    {Personality::kScreen, "screen", true, false, kSt, false, false, false, kAtOnce,
     "GNU screen answers status reports itself and passes no palette sequence on"},
};

}  // namespace

std::span<const PersonalityRow> Personalities() { return kRows; }

const PersonalityRow& RowOf(Personality p) {
  // Searches by the personality field, so the order of the rows does not matter, except that the
  // first one serves for a value without a row.
  for (const PersonalityRow& row : kRows) {
    if (row.personality == p) return row;
  }
  return kRows[0];
}

}  // namespace term
