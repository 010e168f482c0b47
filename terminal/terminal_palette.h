// The terminal's own 16-colour palette: what the program found in it, whether a write to it
// shows, and the bytes that give it back. A terminal that answers a palette query may still
// ignore palette writes (Konsole does), and a bare reset (OSC 104) means the configured defaults
// in some terminals, wiping a theme the user set, and nothing at all in others. So every entry
// the program will change is asked first, one entry is written and read back, and on the way
// out exactly the values found are written back.
//
// The terminal answers in the order it was asked; a status query (CSI 5 n) sent behind the
// palette queries is answered after them, so its answer says that every palette answer that was
// coming has come. Not every terminal answers status queries (st does not): the answers
// themselves move the proof on, and only a missing one waits for the status answer, or for
// the patience to run out. Status queries are counted from 1 by the caller, who sends every one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kPaletteEntries = 16;
// How long the terminal may take to answer before it is taken to have no palette.
constexpr uint64_t kPalettePatienceMicros = 5000000;

struct PaletteColour {
  uint16_t r = 0, g = 0, b = 0;  // as X11 reads colour names: 16 bits a component
  bool operator==(const PaletteColour&) const = default;
};

struct TerminalPalette {
  enum class Stage : uint8_t {
    kNotAsked,
    kAsking,   // the entries were asked; waiting for the status answer behind them
    kProving,  // one entry written and asked again
    kProven,   // writes show: the palette may hold the picture's colours
    kRefused,  // no palette, a partial one, or writes that do not show
  };
  Stage stage = Stage::kNotAsked;
  uint16_t known = 0;  // bit n: entry n's value as found is known
  PaletteColour found[kPaletteEntries];
  PaletteColour probe;  // what was written to entry kProbeEntry
  uint32_t awaitedQuery = 0;  // the status query whose answer ends the current stage
  uint64_t sinceMicros = 0;
};

// The entry written and read back to prove the palette: one the pictures change anyway.
constexpr uint8_t kProbeEntry = 0;

// The queries for every entry; the caller sends them and then status query number `statusQuery`.
std::string AskPalette(TerminalPalette& p, uint32_t statusQuery, uint64_t now);

// What the terminal is to be sent next: a proof, or the probed entry given back.
struct PaletteStep {
  std::string bytes;
  bool statusQuery = false;  // the caller sends status query number `nextQuery` behind them
};

// A palette answer: entry n holds that colour.
PaletteStep TakePaletteAnswer(TerminalPalette& p, uint8_t entry, PaletteColour colour, uint32_t nextQuery,
                              uint64_t now);

// The terminal has answered status queries 1..answered.
PaletteStep TakeStatusAnswered(TerminalPalette& p, uint32_t answered);

// Time has passed: a terminal that has not answered has no palette to use.
PaletteStep TakePaletteTime(TerminalPalette& p, uint64_t now);

bool PaletteProven(const TerminalPalette& p);

// Writes back every entry exactly as it was found; empty when the program changed none.
std::string GiveBackPalette(const TerminalPalette& p);

// The body of a palette answer, "4;n;rgb:r/g/b" (1 to 4 hex digits a component, scaled to 16
// bits): entry n holds that colour. False for any other string.
bool ParsePaletteAnswer(std::string_view body, uint8_t& entry, PaletteColour& colour);

// OSC 4 ; n ; rgb:rrrr/gggg/bbbb ST.
void AppendPaletteWrite(std::string& out, uint8_t entry, PaletteColour colour);
