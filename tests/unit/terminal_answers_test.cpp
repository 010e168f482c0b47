// The terminal's answers to what the program asks it: a status report after each frame, a
// palette entry at take-over. They are counted, never keys, wherever they fall among typed keys
// and however the bytes are cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/frame_sender.h"
#include "terminal/input_decoder.h"
#include "terminal/terminal_answers.h"
#include "terminal/terminal_input.h"
#include "tests/test_pc/test_host.h"

namespace {

struct Decoded {
  std::string keys;  // the characters of the keys, Escape as 'E'
  int status = 0, palette = 0;
  bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& d, std::ostream* os) {
  *os << "keys \"" << d.keys << "\", status " << d.status << ", palette " << d.palette;
}

// Feeds the bytes cut at `cut`, as two reads.
Decoded Decode(const std::string& bytes, std::size_t cut) {
  InputDecoder d;
  Decoded result;
  for (const std::string& piece : {bytes.substr(0, cut), bytes.substr(std::min(cut, bytes.size()))}) {
    std::vector<InputEvent> out;
    for (char c : piece) FeedByte(d, static_cast<uint8_t>(c), out);
    for (const InputEvent& e : out) {
      if (e.kind == InputEvent::kStatusReport) ++result.status;
      if (e.kind == InputEvent::kPaletteReport) ++result.palette;
      if (e.kind == InputEvent::kKey) result.keys += e.key.ascii == 27 ? 'E' : static_cast<char>(e.key.ascii);
    }
  }
  return result;
}

struct AnswerCase {
  const char* name;
  std::string bytes;
  Decoded expected;
};

const AnswerCase kAnswerCases[] = {
    {"status", "\x1b[0n", {"", 1, 0}},
    {"status among keys", "ab\x1b[0ncd\x1b[0n", {"abcd", 2, 0}},
    {"status inside a paste", "\x1b[200~pa\x1b[0nste\x1b[201~", {"paste", 1, 0}},
    {"palette answer, ST", "\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b[0n", {"", 1, 1}},
    {"palette answer, BEL", "x\x1b]4;0;rgb:00/00/00\ay", {"xy", 0, 1}},
    // urxvt ends a string with a lone ESC and sends its status answer right behind it.
    {"palette answer, urxvt", "\x1b]4;0;rgb:0000/0000/0000\x1b\x1b[0n", {"", 1, 1}},
    {"urxvt's answer, then a key", "\x1b]4;0;rgb:0000/0000/0000\x1bq", {"q", 0, 1}},
    {"urxvt's answer, then another", "\x1b]4;0;rgb:0/0/0\x1b\x1b]4;1;rgb:a/0/0\x1b\x1b[0n", {"", 1, 2}},
    {"an answer between a pasted CR and its LF", "\x1b[200~a\r\x1b[0n\nb\x1b[201~", {"a b", 1, 0}},
    {"a late answer inside a paste", "\x1b[200~ab\x1b]4;0;rgb:0/0/0\x1b\\cd\x1b[201~", {"abcd", 0, 1}},
    {"a string not asked for", "\x1b]11;rgb:0000/0000/0000\x1b\\k", {"k", 0, 0}},
    {"a string longer than any answer", "\x1b]4;0;" + std::string(200, 'a') + "\ak", {"k", 0, 0}},
    {"a string whose end was lost, then Enter", "\x1b]4;0;rgb:00\rk", {"\rk", 0, 0}},
    {"other device status", "\x1b[3n", {"", 0, 0}},
    // Enter and Ctrl-A typed while a slow link had brought only part of a status answer.
    {"keys typed inside a split answer", "\x1b[0\r\x01n", {"\r\x01", 1, 0}},
    // An Escape key with an answer right behind it.
    {"escape then status", "\x1b\x1b[0n", {"E", 1, 0}},
    {"escape then palette answer", "\x1b\x1b]4;0;rgb:00/00/00\x1b\\", {"E", 0, 1}},
};

TEST(TerminalAnswers, AreCountedAndNeverKeys) {
  for (const AnswerCase& c : kAnswerCases) {
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      EXPECT_EQ(Decode(c.bytes, cut), c.expected) << c.name << ", cut at " << cut;
    }
  }
}

struct ColourCase {
  const char* body;  // between ESC ] and ST
  bool valid;
  uint8_t entry;
  uint16_t rgb[3];
};

// What a palette answer says, read as X11 reads colour names: 1 to 4 hex digits a
// component, scaled to 16 bits.
const ColourCase kColourCases[] = {
    {"4;0;rgb:0000/0000/0000", true, 0, {0, 0, 0}},
    {"4;15;rgb:ffff/FFFF/ffff", true, 15, {0xffff, 0xffff, 0xffff}},
    {"4;100;rgb:12/ab/f0", true, 100, {0x1212, 0xabab, 0xf0f0}},
    {"4;255;rgb:1/8/f", true, 255, {0x1111, 0x8888, 0xffff}},
    {"4;4;rgb:abc/000/fff", true, 4, {0xabca, 0, 0xffff}},
    {"4;9;rgb:1234/5678/9abc", true, 9, {0x1234, 0x5678, 0x9abc}},
    {"4;256;rgb:00/00/00", false, 0, {}},
    {"4;1;rgb:12345/0/0", false, 0, {}},
    {"4;1;rgb:00/00", false, 0, {}},
    {"4;1;rgb:00/00/00/00", false, 0, {}},
    {"4;1;rgb:0g/00/00", false, 0, {}},
    {"4;1;?", false, 0, {}},
    {"4;;rgb:00/00/00", false, 0, {}},
    {"10;rgb:00/00/00", false, 0, {}},
    {"5;0;rgb:00/00/00", false, 0, {}},  // a special colour's answer (OSC 5), not an entry's
};

TEST(TerminalAnswers, PaletteAnswersGiveTheEntryAndItsColour) {
  for (const ColourCase& c : kColourCases) {
    InputDecoder d;
    std::vector<InputEvent> out;
    for (char ch : "\x1b]" + std::string(c.body) + "\x1b\\") FeedByte(d, static_cast<uint8_t>(ch), out);
    SCOPED_TRACE(c.body);
    if (!c.valid) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, InputEvent::kPaletteReport);
    EXPECT_EQ(out[0].entry, c.entry);
    const uint16_t got[3] = {out[0].colour.r, out[0].colour.g, out[0].colour.b};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], c.rgb[i]) << "component " << i;
  }
}

// An answer that comes slowly over a link is waited for: the escape timeout does not end it.
TEST(TerminalAnswers, APaletteAnswerIsWaitedForWithoutTimeout) {
  InputDecoder d;
  std::vector<InputEvent> out;
  for (char c : std::string("\x1b]4;0;rgb:00")) FeedByte(d, static_cast<uint8_t>(c), out);
  EXPECT_FALSE(AwaitingMore(d));
  EXPECT_TRUE(InString(d));
  for (char c : std::string("/00/00\x1b\\")) FeedByte(d, static_cast<uint8_t>(c), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, InputEvent::kPaletteReport);
  EXPECT_FALSE(InString(d));
}

// What the answers owner makes of a run's queries, answers and frames, step by step at set moments.
struct Step {
  uint64_t at;  // microseconds
  enum What { kStatusAnswers, kPaletteAnswer, kFrameMaySkip, kFrameAlways, kFrameCutShort } what;
  int count = 0;  // status answers
  // Expected after the step: for a frame, whether it went and the query it ended with.
  bool sent = true;
  std::string_view query = {};
  int inFlight = 0;
};

constexpr uint64_t kSecond = 1000000;
constexpr std::string_view kQuery = "\x1b[5n";

struct AnswersCase {
  const char* name;
  std::vector<Step> steps;
};

const AnswersCase kAnswersCases[] = {
    {"before any answer, frames go with no query and are never held back",
     {{0, Step::kFrameMaySkip}, {1, Step::kFrameMaySkip}, {2, Step::kFrameMaySkip}, {3, Step::kFrameAlways}}},
    {"the first answer turns the queries on; answers count frames down",
     {{0, Step::kStatusAnswers, 1},
      {1, Step::kFrameMaySkip, 0, true, kQuery, 1},
      {2, Step::kFrameMaySkip, 0, true, kQuery, 2},
      {3, Step::kFrameMaySkip, 0, false, {}, 2},
      {4, Step::kFrameAlways, 0, true, kQuery, 3},
      {5, Step::kStatusAnswers, 1, true, {}, 2},
      {6, Step::kStatusAnswers, 5, true, {}, 0},
      {7, Step::kFrameMaySkip, 0, true, kQuery, 1}}},
    {"answers lost on the way: after the patience, frames go again",
     {{0, Step::kStatusAnswers, 1},
      {1000, Step::kFrameAlways, 0, true, kQuery, 1},
      {1000, Step::kFrameAlways, 0, true, kQuery, 2},
      {1000 + kAnswerPatienceMicros, Step::kFrameMaySkip, 0, false, {}, 2},
      {1001 + kAnswerPatienceMicros, Step::kFrameMaySkip, 0, true, kQuery, 1}}},
    {"an answer starts the patience again",
     {{0, Step::kStatusAnswers, 1},
      {0, Step::kFrameAlways, 0, true, kQuery, 1},
      {0, Step::kFrameAlways, 0, true, kQuery, 2},
      {kSecond + kSecond / 2, Step::kStatusAnswers, 1, true, {}, 1},
      {2 * kSecond, Step::kFrameAlways, 0, true, kQuery, 2},
      {3 * kSecond, Step::kFrameMaySkip, 0, false, {}, 2},
      {kSecond + kSecond / 2 + kAnswerPatienceMicros + 1, Step::kFrameMaySkip, 0, true, kQuery, 1}}},
    {"answers that arrive in one read count as many frames down",
     {{0, Step::kStatusAnswers, 1},
      {1, Step::kFrameAlways, 0, true, kQuery, 1},
      {2, Step::kFrameAlways, 0, true, kQuery, 2},
      {3, Step::kFrameAlways, 0, true, kQuery, 3},
      {4, Step::kStatusAnswers, 2, true, {}, 1}}},
    {"a frame cut short has no answer to wait for",
     {{0, Step::kStatusAnswers, 1},
      {1, Step::kFrameAlways, 0, true, kQuery, 1},
      {2, Step::kFrameCutShort, 0, true, {}, 0},
      {3, Step::kFrameMaySkip, 0, true, kQuery, 1}}},
    {"a palette answer changes nothing of the frames",
     {{0, Step::kPaletteAnswer},
      {1, Step::kFrameMaySkip},
      {2, Step::kStatusAnswers, 1},
      {3, Step::kFrameMaySkip, 0, true, kQuery, 1}}},
};

struct TerminalAnswersSteps : ::testing::Test {
  TestHost host;
  void SetUp() override { StartTestPc(host); }
};

TEST_F(TerminalAnswersSteps, SayWhetherAFrameMayGoAndWhatItEndsWith) {
  for (const AnswersCase& c : kAnswersCases) {
    TerminalAnswers answers;
    TerminalInput input;
    FrameSender frames;
    int k = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(k++));
      std::string_view query;
      bool sent = true;
      switch (s.what) {
        case Step::kStatusAnswers:
          input.statusAnswers = s.count;
          TakeAnswers(answers, input, s.at);
          break;
        case Step::kPaletteAnswer: {
          InputEvent e;
          e.kind = InputEvent::kPaletteReport;
          input.paletteAnswers.push_back(e);
          TakeAnswers(answers, input, s.at);
          break;
        }
        case Step::kFrameMaySkip:
        case Step::kFrameAlways: {
          const FrameUse use = s.what == Step::kFrameAlways ? FrameUse::kAlways : FrameUse::kMaySkip;
          ForgetShownFrame(frames);  // every frame has bytes to send
          sent = NextFrame(frames, FrameDetail::kVisible, use, FramesUnanswered(answers, s.at));
          EXPECT_EQ(frames.frameSkipped, !sent);
          if (sent) query = FrameSent(answers, frames.bytes.size(), s.at);
          break;
        }
        case Step::kFrameCutShort: FramesLost(answers); break;
      }
      EXPECT_EQ(sent, s.sent);
      EXPECT_EQ(query, s.query);
      EXPECT_EQ(answers.framesInFlight, s.inFlight);
      EXPECT_EQ(AnswersInFlight(answers), s.inFlight > 0);
    }
  }
}

// What is asked at take-over: every entry the frames would change, then the status query.
TEST(TerminalAnswersAsked, AtTakeOver) {
  struct Case {
    ColourMode mode;
    bool askPalette;
    bool paletteAsked;
    bool statusAsked;
  };
  const Case cases[] = {
      {ColourMode::kTrueColour, true, true, true},
      {ColourMode::kXterm256, false, false, true},  // GNU screen passes no palette on
      {ColourMode::kLinuxConsole, true, false, false},
  };
  for (const Case& c : cases) {
    TerminalAnswers a;
    const std::string queries = TakeOverQueries(a, c.mode, c.askPalette, 77);
    EXPECT_EQ(queries.starts_with("\x1b]4;0;?\x1b\\"), c.paletteAsked);
    EXPECT_EQ(queries.find("\x1b]4;15;?\x1b\\") != std::string::npos, c.paletteAsked);
    EXPECT_EQ(queries.ends_with(kStatusQuery), c.statusAsked);
    EXPECT_EQ(a.palette.stage == TerminalPalette::Stage::kAsking, c.paletteAsked);
    EXPECT_EQ(a.queriesSent, c.statusAsked ? 1u : 0u);
  }
}

InputEvent PaletteEvent(uint8_t entry, uint16_t v) {
  InputEvent e;
  e.kind = InputEvent::kPaletteReport;
  e.entry = entry;
  e.colour = {v, v, v};
  return e;
}

// The answers move the palette's proof on: its bytes wait in toSend with a status query behind
// them, counted as a frame in flight, and a write read back makes the palette usable.
TEST(TerminalAnswersAsked, ThePaletteIsProvenByTheAnswers) {
  TerminalAnswers a;
  TerminalInput in;
  TakeOverQueries(a, ColourMode::kXterm256, true, 0);
  in.statusAnswers = 1;
  for (uint8_t n = 0; n < kPaletteEntries; ++n) in.paletteAnswers.push_back(PaletteEvent(n, 0));
  TakeAnswers(a, in, 10);
  EXPECT_TRUE(in.paletteAnswers.empty());
  ASSERT_TRUE(a.toSend.starts_with("\x1b]4;0;rgb:5a5a/5a5a/5a5a\x1b\\\x1b]4;0;?\x1b\\")) << a.toSend;
  EXPECT_TRUE(a.toSend.ends_with(kStatusQuery));
  EXPECT_EQ(a.queriesSent, 2u);
  EXPECT_FALSE(PaletteUsable(a));
  in.paletteAnswers.push_back(PaletteEvent(0, 0x5a5a));
  TakeAnswers(a, in, 20);
  EXPECT_TRUE(PaletteUsable(a));
  EXPECT_TRUE(GiveBackPalette(a.palette).starts_with("\x1b]4;0;rgb:0000/0000/0000\x1b\\"));
}

// The exit waits for owed answers twice as long as this link's answers took, within bounds.
TEST(TerminalAnswersAsked, AreAwaitedAsLongAsTheLinkNeeds) {
  struct Case {
    uint64_t roundTrip;
    uint64_t wait;
  };
  for (const Case& c : {Case{0, 300000}, Case{50000, 300000}, Case{400000, 900000}, Case{5000000, 2000000}}) {
    TerminalAnswers a;
    TerminalInput in;
    in.statusAnswers = 1;
    TakeAnswers(a, in, 0);
    FrameSent(a, kAskAfterBytes, 1000);
    in.statusAnswers = 1;
    TakeAnswers(a, in, 1000 + c.roundTrip);
    EXPECT_EQ(AnswerWaitMicros(a), c.wait) << c.roundTrip;
  }
}

TEST(TerminalInputAnswers, AreCountedForTheHost) {
  TestHost host;
  StartTestPc(host);
  TerminalInput in;
  const std::string bytes = "a\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b[0nb";
  DecodeBytes(in, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
  EXPECT_EQ(in.statusAnswers, 1);
  EXPECT_EQ(in.paletteAnswers.size(), 1u);
  ASSERT_EQ(pc.keyboard.size(), 2u);
  EXPECT_EQ(pc.keyboard[0].ascii, 'a');
  EXPECT_EQ(pc.keyboard[1].ascii, 'b');
}

}  // namespace

namespace {

void Take(TerminalInput& in, const std::string& bytes, uint64_t now) {
  DecodeBytes(in, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
}

// A string whose end never comes is over after a quiet time; what is typed then is keys again.
// urxvt's lone ESC at the very end of what it sent still ends its answer.
TEST(TerminalInputAnswers, EndAfterAQuietTime) {
  const uint64_t quiet = uint64_t{kAnswerQuietMillis} * 1000u;
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t answers;
  };
  const Case cases[] = {
      {"cut short", "\x1b]4;0;rgb:0000/00", 0},
      {"urxvt's end", "\x1b]4;0;rgb:0000/0000/0000\x1b", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    StartTestPc(host);
    TerminalInput in;
    Take(in, c.bytes, 1000);
    EXPECT_EQ(InputDeadline(in), 1000 + quiet);
    DecodeQuiet(in, 1000 + quiet - 1);
    EXPECT_TRUE(InString(in.decoder));
    DecodeQuiet(in, 1000 + quiet);
    EXPECT_FALSE(InString(in.decoder));
    EXPECT_EQ(in.paletteAnswers.size(), c.answers);
    Take(in, "x", 1000 + quiet + 1);
    ASSERT_EQ(pc.keyboard.size(), 1u);
    EXPECT_EQ(pc.keyboard[0].ascii, 'x');
  }
}

}  // namespace

namespace {

// While an answer is owed, its start waits for its end however slowly the link brings it; a key
// typed meanwhile is still the key. With none owed, a lone ESC is the Escape key after 20 ms.
TEST(TerminalInputAnswers, TheStartOfAnOwedAnswerWaitsForItsEnd) {
  const uint64_t escape = uint64_t{kEscapeTimeoutMillis} * 1000u;
  const uint64_t quiet = uint64_t{kAnswerQuietMillis} * 1000u;
  struct Case {
    const char* name;
    bool owed;
    std::string first, second;  // the second arrives 200 ms after the first
    std::string keys;           // Escape as 'E'
    int answers;
  };
  const Case cases[] = {
      {"split after [0", true, "\x1b[0", "n", "", 1},
      {"split after ESC", true, "\x1b", "[0n", "", 1},
      {"Escape, then the answer", true, "\x1b", "\x1b[0n", "E", 1},
      {"nothing owed: Escape, then typed [0n", false, "\x1b", "[0n", "E[0n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    StartTestPc(host);
    TerminalInput in;
    in.answersOwed = c.owed;
    Take(in, c.first, 1000);
    EXPECT_EQ(InputDeadline(in), 1000 + (c.owed ? quiet : escape));
    DecodeQuiet(in, 1000 + 200000 - 1);  // the escape timeout has passed, an answer's not
    Take(in, c.second, 1000 + 200000);
    std::string keys;
    for (const KeyWord& k : pc.keyboard) keys += k.ascii == 27 ? 'E' : static_cast<char>(k.ascii);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(in.statusAnswers, c.answers);
  }
}

}  // namespace
