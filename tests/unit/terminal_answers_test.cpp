// The terminal's answers to what the program asks it: a status report after each frame, a
// palette entry at take-over. They are counted, never keys, wherever they fall among typed keys
// and however the bytes are cut.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/terminal_input.h"
#include "platform/terminal_output.h"
#include "platform/testing/test_host.h"

namespace {

struct Decoded {
  std::string keys;  // the characters of the keys, Escape as 'E'
  int status = 0, palette = 0;
  bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& d, std::ostream* os) {
  *os << "keys \"" << d.keys << "\", status " << d.status << ", palette " << d.palette;
}

// Feeds the bytes cut at `cut`, as two reads, with the escape timeout between the reads.
Decoded Decode(const std::string& bytes, bool paletteAsked, std::size_t cut) {
  KeyDecoder d;
  d.expectString = paletteAsked;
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
  bool paletteAsked;
  Decoded expected;
};

const AnswerCase kAnswerCases[] = {
    {"status", "\x1b[0n", false, {"", 1, 0}},
    {"status among keys", "ab\x1b[0ncd\x1b[0n", false, {"abcd", 2, 0}},
    {"status inside a paste", "\x1b[200~pa\x1b[0nste\x1b[201~", false, {"paste", 1, 0}},
    {"palette answer, ST", "\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b[0n", true, {"", 1, 1}},
    {"palette answer, BEL", "x\x1b]4;0;rgb:00/00/00\ay", true, {"xy", 0, 1}},
    // Not asked for: ESC ] is Escape and the bracket typed quickly, as tmux sends them.
    {"bracket not asked for", "\x1b]4;", false, {"E]4;", 0, 0}},
    {"another string asked", "\x1b]11;rgb:0000/0000/0000\x1b\\k", true, {"k", 0, 0}},
    {"other device status", "\x1b[3n", false, {"", 0, 0}},
    // An Escape key with the answer to the last frame right behind it.
    {"escape then status", "\x1b\x1b[0n", false, {"E", 1, 0}},
    {"escape then palette answer", "\x1b\x1b]4;0;rgb:00/00/00\x1b\\", true, {"E", 0, 1}},
};

TEST(TerminalAnswers, AreCountedAndNeverKeys) {
  for (const AnswerCase& c : kAnswerCases) {
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      EXPECT_EQ(Decode(c.bytes, c.paletteAsked, cut), c.expected) << c.name << ", cut at " << cut;
    }
  }
}

// An answer that comes slowly over a link is waited for: no timeout turns it into keys.
TEST(TerminalAnswers, APaletteAnswerIsWaitedForWithoutTimeout) {
  KeyDecoder d;
  d.expectString = true;
  std::vector<KeyEvent> out;
  for (char c : std::string("\x1b]4;0;rgb:00")) FeedByte(d, static_cast<uint8_t>(c), out);
  EXPECT_FALSE(AwaitingMore(d));
  for (char c : std::string("/00/00\x1b\\")) FeedByte(d, static_cast<uint8_t>(c), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, KeyEvent::kPaletteReport);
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
  in.decoder.expectString = true;
  const std::string bytes = "a\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b[0nb";
  TakeBytes(in, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
  EXPECT_EQ(in.statusReports, 1);
  EXPECT_EQ(in.paletteReports, 1);
  ASSERT_EQ(pc.keyboard.size(), 2u);
  EXPECT_EQ(pc.keyboard[0].ascii, 'a');
  EXPECT_EQ(pc.keyboard[1].ascii, 'b');
}

}  // namespace
