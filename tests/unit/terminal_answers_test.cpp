// The terminal's answers to what the program asks it: a status report after each frame, a
// palette entry at take-over. They are counted, never keys, wherever they fall among typed keys
// and however the bytes are cut.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/terminal_input.h"
#include "tty/terminal_output.h"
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
  KeyDecoder d;
  Decoded result;
  for (const std::string& piece : {bytes.substr(0, cut), bytes.substr(std::min(cut, bytes.size()))}) {
    std::vector<KeyEvent> out;
    for (char c : piece) FeedByte(d, static_cast<uint8_t>(c), out);
    for (const KeyEvent& e : out) {
      if (e.kind == KeyEvent::kStatusReport) ++result.status;
      if (e.kind == KeyEvent::kPaletteReport) ++result.palette;
      if (e.kind == KeyEvent::kKey) result.keys += e.key.ascii == 27 ? 'E' : static_cast<char>(e.key.ascii);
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
    {"a late answer inside a paste", "\x1b[200~ab\x1b]4;0;rgb:0/0/0\x1b\\cd\x1b[201~", {"abcd", 0, 1}},
    {"a string not asked for", "\x1b]11;rgb:0000/0000/0000\x1b\\k", {"k", 0, 0}},
    {"a string longer than any answer", "\x1b]4;0;" + std::string(200, 'a') + "\ak", {"k", 0, 0}},
    {"a string whose end was lost, then Enter", "\x1b]4;0;rgb:00\rk", {"\rk", 0, 0}},
    {"other device status", "\x1b[3n", {"", 0, 0}},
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

// What a palette answer says, read as X11 reads colour specifications: 1 to 4 hex digits a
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
};

TEST(TerminalAnswers, PaletteAnswersGiveTheEntryAndItsColour) {
  for (const ColourCase& c : kColourCases) {
    KeyDecoder d;
    std::vector<KeyEvent> out;
    for (char ch : "\x1b]" + std::string(c.body) + "\x1b\\") FeedByte(d, static_cast<uint8_t>(ch), out);
    SCOPED_TRACE(c.body);
    if (!c.valid) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, KeyEvent::kPaletteReport);
    EXPECT_EQ(out[0].entry, c.entry);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[0].rgb[i], c.rgb[i]) << "component " << i;
  }
}

// An answer that comes slowly over a link is waited for: the escape timeout does not end it.
TEST(TerminalAnswers, APaletteAnswerIsWaitedForWithoutTimeout) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  for (char c : std::string("\x1b]4;0;rgb:00")) FeedByte(d, static_cast<uint8_t>(c), out);
  EXPECT_FALSE(AwaitingMore(d));
  EXPECT_TRUE(InString(d));
  for (char c : std::string("/00/00\x1b\\")) FeedByte(d, static_cast<uint8_t>(c), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, KeyEvent::kPaletteReport);
  EXPECT_FALSE(InString(d));
}

uint64_t NowMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

struct FramesInFlight : ::testing::Test {
  TestHost host;
  TerminalOutput output;
  void SetUp() override {
    StartTestPc(host);
    output.fd = -1;  // nothing is written; the writes fail and that is not looked at
  }
};

// Until the terminal has answered once, frames go as they always did.
TEST_F(FramesInFlight, AreCountedOnlyOnceTheTerminalAnswers) {
  EXPECT_FALSE(output.statusReports);
  TakeStatusReports(output, 1);
  EXPECT_TRUE(output.statusReports);
  EXPECT_EQ(output.framesInFlight, 0);
  output.framesInFlight = kMostFramesInFlight;
  output.inFlightSinceMicros = NowMicros();
  TakeStatusReports(output, 1);
  EXPECT_EQ(output.framesInFlight, kMostFramesInFlight - 1);
  TakeStatusReports(output, 5);
  EXPECT_EQ(output.framesInFlight, 0);
}

TEST_F(FramesInFlight, AFadeStepBeyondTheLimitIsSkippedAKeyWaitsFrameIsNot) {
  TakeStatusReports(output, 1);
  output.framesInFlight = kMostFramesInFlight;
  output.inFlightSinceMicros = NowMicros();  // not yet past the patience
  EXPECT_TRUE(ShowScreenOfPc(output, FrameDetail::kVisible, 0, nullptr, FrameUse::kMaySkip));
  EXPECT_TRUE(output.frameSkipped);
  EXPECT_EQ(output.framesInFlight, kMostFramesInFlight);
  ShowScreenOfPc(output, FrameDetail::kVisible, 0, nullptr, FrameUse::kAlways);
  EXPECT_FALSE(output.frameSkipped);
  // Answers lost on the way: after the patience, frames flow again.
  output.framesInFlight = kMostFramesInFlight;
  output.inFlightSinceMicros = NowMicros() - kAnswerPatienceMicros - 1;
  ShowScreenOfPc(output, FrameDetail::kVisible, 0, nullptr, FrameUse::kMaySkip);
  EXPECT_FALSE(output.frameSkipped);
}

TEST(TerminalInputAnswers, AreCountedForTheHost) {
  TestHost host;
  StartTestPc(host);
  TerminalInput in;
  const std::string bytes = "a\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b[0nb";
  TakeBytes(in, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
  EXPECT_EQ(in.statusReports, 1);
  EXPECT_EQ(in.paletteAnswers.size(), 1u);
  ASSERT_EQ(pc.keyboard.size(), 2u);
  EXPECT_EQ(pc.keyboard[0].ascii, 'a');
  EXPECT_EQ(pc.keyboard[1].ascii, 'b');
}

}  // namespace

namespace {

void Take(TerminalInput& in, const std::string& bytes, uint64_t now) {
  TakeBytes(in, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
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
    TakeQuiet(in, 1000 + quiet - 1);
    EXPECT_TRUE(InString(in.decoder));
    TakeQuiet(in, 1000 + quiet);
    EXPECT_FALSE(InString(in.decoder));
    EXPECT_EQ(in.paletteAnswers.size(), c.answers);
    Take(in, "x", 1000 + quiet + 1);
    ASSERT_EQ(pc.keyboard.size(), 1u);
    EXPECT_EQ(pc.keyboard[0].ascii, 'x');
  }
}

}  // namespace
