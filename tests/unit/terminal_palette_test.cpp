// The terminal's own palette: every entry asked before one is changed, one entry written and read
// back before the palette holds a picture, and exactly the values found written back at the end.
#include "terminal/terminal_palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Stage = TerminalPalette::Stage;

// What the terminal does, in order, after the program asked (status query 1 behind its questions).
struct Event {
  enum Kind { kAnswer, kStatus, kTime } kind;
  uint8_t entry = 0;        // kAnswer
  PaletteColour colour;     // kAnswer
  uint32_t answered = 0;    // kStatus: status queries answered so far
  uint64_t micros = 0;      // kTime
};

Event Answer(uint8_t entry, PaletteColour c) { return {Event::kAnswer, entry, c}; }
Event Status(uint32_t answered) { return {Event::kStatus, 0, {}, answered}; }
Event Time(uint64_t micros) { return {Event::kTime, 0, {}, 0, micros}; }

// A theme's colours: entry n is n * 0x1111 in each component, entry 0 black.
PaletteColour Theme(uint8_t n) {
  const auto v = static_cast<uint16_t>(n * 0x1111);
  return {v, static_cast<uint16_t>(v ^ 0x0F0F), v};
}

std::vector<Event> AllEntries() {
  std::vector<Event> events;
  for (uint8_t n = 0; n < kPaletteEntries; ++n) events.push_back(Answer(n, Theme(n)));
  return events;
}

struct Played {
  TerminalPalette palette;
  std::vector<std::string> sent;  // bytes returned, in order
};

Played Play(const std::vector<Event>& events) {
  Played r;
  uint32_t queries = 1;
  const std::string asked = AskPalette(r.palette, queries, 0);
  EXPECT_EQ(asked.find("\x1b]4;0;?\x1b\\"), 0u);
  EXPECT_NE(asked.find("\x1b]4;15;?\x1b\\"), std::string::npos);
  for (const Event& e : events) {
    PaletteStep step;
    switch (e.kind) {
      case Event::kAnswer: step = TakePaletteAnswer(r.palette, e.entry, e.colour, queries + 1, 1000); break;
      case Event::kStatus: step = TakeStatusAnswered(r.palette, e.answered); break;
      case Event::kTime: step = TakePaletteTime(r.palette, e.micros); break;
    }
    if (step.statusQuery) ++queries;
    if (!step.bytes.empty()) r.sent.push_back(step.bytes);
  }
  return r;
}

std::string Write(uint8_t entry, PaletteColour c) {
  std::string out;
  AppendPaletteWrite(out, entry, c);
  return out;
}

const PaletteColour kProbe{0x5a5a, 0x6969, 0x5a5a};  // away from entry 0 as found: 0, 0x0F0F, 0
const std::string kProofSent = Write(0, kProbe) + "\x1b]4;0;?\x1b\\";

struct Case {
  const char* name;
  std::vector<Event> events;
  Stage stage;
  std::vector<std::string> sent;
};

std::vector<Event> Then(std::vector<Event> events, const std::vector<Event>& more) {
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

TEST(TerminalPalette, IsUsedOnlyWhereAWriteReadsBack) {
  const Case cases[] = {
      {"a palette that takes writes", Then(AllEntries(), {Status(1), Answer(0, kProbe), Status(2)}),
       Stage::kProven, {kProofSent}},
      // Read back in two hex digits a component, as some terminals answer.
      {"read back in 8 bits", Then(AllEntries(), {Status(1), Answer(0, {0x5a00, 0x6900, 0x5a00}), Status(2)}),
       Stage::kProven, {kProofSent}},
      // Konsole: the entry reads back as it was; it is written back all the same.
      {"writes that do not show", Then(AllEntries(), {Status(1), Answer(0, Theme(0)), Status(2)}),
       Stage::kRefused, {kProofSent, Write(0, Theme(0))}},
      {"the probe's answer lost", Then(AllEntries(), {Status(1), Status(2)}), Stage::kRefused,
       {kProofSent, Write(0, Theme(0))}},
      {"no palette answers", {Status(1)}, Stage::kRefused, {}},
      {"some entries unanswered", Then({Answer(0, Theme(0)), Answer(1, Theme(1))}, {Status(1)}), Stage::kRefused, {}},
      {"no answer at all, for long", {Time(kPalettePatienceMicros)}, Stage::kRefused, {}},
      {"not yet long", {Time(kPalettePatienceMicros - 1)}, Stage::kAsking, {}},
      {"the probe unanswered, for long", Then(AllEntries(), {Status(1), Time(1000 + kPalettePatienceMicros)}),
       Stage::kRefused, {kProofSent, Write(0, Theme(0))}},
      // The answer to a query sent before the palette's says nothing of it.
      {"an earlier status answer", {Answer(0, Theme(0)), Status(0)}, Stage::kAsking, {}},
      {"an earlier status answer, proving", Then(AllEntries(), {Status(1)}), Stage::kProving, {kProofSent}},
      // st answers no status query: the answers alone carry the proof.
      {"no status answers", Then(AllEntries(), {Answer(0, kProbe)}), Stage::kProven, {kProofSent}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Played r = Play(c.events);
    EXPECT_EQ(r.palette.stage, c.stage);
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(GiveBackPalette(r.palette).empty(), c.stage != Stage::kProven);
  }
}

// Every entry exactly as found, in all 16 bits, whatever came after the asking.
TEST(TerminalPalette, GivesBackExactlyWhatWasFound) {
  std::vector<Event> events = AllEntries();
  events[4] = Answer(4, {0x1234, 0x5678, 0x9abc});
  events = Then(events, {Status(1), Answer(0, kProbe), Status(2), Answer(4, {0, 0, 0}), Answer(0, kProbe)});
  const Played r = Play(events);
  ASSERT_TRUE(PaletteProven(r.palette));
  std::string expected;
  for (uint8_t n = 0; n < kPaletteEntries; ++n) expected += Write(n, n == 4 ? PaletteColour{0x1234, 0x5678, 0x9abc} : Theme(n));
  EXPECT_EQ(GiveBackPalette(r.palette), expected);
  EXPECT_NE(expected.find("\x1b]4;4;rgb:1234/5678/9abc\x1b\\"), std::string::npos);
}

}  // namespace
