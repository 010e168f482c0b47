// Terminal input as it arrives: reads of a few bytes, with the escape timeout passing between
// some of them. Input: a length byte and that many bytes is one read; 0xFF is "the timeout
// passed", 0xFE "the paste quiet time passed" (which is also an unended string's). The input ends with the timeout passing once more.
// The terminal's answers are then put in at places the input picks where no key's sequence is
// open, and must change no key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "terminal/input_decoder.h"

namespace {

constexpr uint8_t kTimeoutMarker = 0xFF;
constexpr uint8_t kPasteQuietMarker = 0xFE;
constexpr uint8_t kEsc = 0x1B;
const InputEvent kEscapeKey{InputEvent::kKey, KeyWord{27, 1, false}};

struct Step {
  enum Kind : uint8_t { kRead, kTimeout, kPasteQuiet };
  Kind kind = kRead;
  std::vector<uint8_t> bytes;  // for kRead
};

std::vector<Step> Split(const uint8_t* data, size_t size) {
  std::vector<Step> steps;
  size_t i = 0;
  while (i < size) {
    uint8_t head = data[i++];
    if (head == kTimeoutMarker || head == kPasteQuietMarker) {
      steps.push_back({head == kTimeoutMarker ? Step::kTimeout : Step::kPasteQuiet, {}});
      continue;
    }
    size_t n = head < size - i ? head : size - i;
    steps.push_back({Step::kRead, std::vector<uint8_t>(data + i, data + i + n)});
    i += n;
  }
  steps.push_back({Step::kTimeout, {}});
  return steps;
}

// The BIOS gives these keys their own scan codes; a bare control code would be another key.
void CheckControlScan(const KeyWord& k) {
  if (k.ascii == 8) FUZZ_CHECK(k.scan == 0x0E);
  if (k.ascii == 9) FUZZ_CHECK(k.scan == 0x0F);
  if (k.ascii == 13) FUZZ_CHECK(k.scan == 0x1C);
  if (k.ascii == 27) FUZZ_CHECK(k.scan == 0x01);
}

// The events one byte or timeout produced, from index `from` on, given whether a paste was open
// before it.
void CheckEvents(const std::vector<InputEvent>& events, size_t from, bool inPaste) {
  for (size_t i = from; i < events.size(); ++i) {
    const InputEvent& e = events[i];
    if (e.kind == InputEvent::kBreak) {
      FUZZ_CHECK(!inPaste);  // pasted text never ends the program
      continue;
    }
    // Answers, whatever surrounds them.
    if (e.kind == InputEvent::kStatusReport || e.kind == InputEvent::kPaletteReport) continue;
    FUZZ_CHECK(e.kind == InputEvent::kKey);
    FUZZ_CHECK(e.key.pasted == inPaste);
    if (e.key.pasted) {
      // A paste types characters only: no Enter, no control, no extended key.
      FUZZ_CHECK(e.key.ascii >= 32);
      FUZZ_CHECK(e.key.scan == 0);
    } else {
      FUZZ_CHECK(e.key.ascii != 0 || e.key.scan != 0);
      CheckControlScan(e.key);
    }
  }
}

void CheckState(const InputDecoder& d) {
  FUZZ_CHECK(d.length <= sizeof d.buffer);
  FUZZ_CHECK(d.utf8Left <= 3);
}

// An ESC outside any sequence and paste, then a byte that opens no sequence: the Escape key,
// then that byte as a decoder that saw nothing before it decodes it.
void CheckAfterLoneEscape(uint8_t byte, const std::vector<InputEvent>& events, size_t from) {
  InputDecoder alone;
  std::vector<InputEvent> expected{kEscapeKey};
  FeedByte(alone, byte, expected);
  FUZZ_CHECK(std::equal(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(),
                        expected.begin(), expected.end()));
}

// As the terminal host drives it: each read into a fresh list, a timeout only while the decoder
// is waiting for more, a paste ended only while one is open.
std::vector<InputEvent> DecodeAsHost(const std::vector<Step>& steps) {
  InputDecoder d;
  std::vector<InputEvent> all;
  bool loneEscape = false;  // the last byte was an ESC outside any sequence and paste
  for (const Step& step : steps) {
    std::vector<InputEvent> events;
    if (step.kind != Step::kRead) {
      // The paste quiet time is far longer than the escape timeout, so that has passed too.
      if (AwaitingMore(d)) {
        const bool inPaste = InPaste(d);
        ExpireTimeout(d, events);
        FUZZ_CHECK(!AwaitingMore(d));
        CheckEvents(events, 0, inPaste);
        if (loneEscape) FUZZ_CHECK(events == std::vector<InputEvent>{kEscapeKey});
      }
      loneEscape = false;
      if (step.kind == Step::kPasteQuiet && InPaste(d)) {
        EndPaste(d);
        FUZZ_CHECK(!InPaste(d) && !AwaitingMore(d) && !InString(d));
      } else if (step.kind == Step::kPasteQuiet && InString(d)) {
        EndString(d, events);
        FUZZ_CHECK(!InString(d) && !AwaitingMore(d));
        CheckEvents(events, 0, false);
      }
    } else {
      for (uint8_t b : step.bytes) {
        const size_t from = events.size();
        const bool inPaste = InPaste(d);
        // An ESC inside a string may start its end (ST), never the Escape key.
        const bool startsEscape = b == kEsc && !inPaste && !AwaitingMore(d) && !InString(d);
        FeedByte(d, b, events);
        CheckState(d);
        CheckEvents(events, from, inPaste);
        if (loneEscape && b != '[' && b != 'O' && b != ']' && b != kEsc) CheckAfterLoneEscape(b, events, from);
        loneEscape = startsEscape;
      }
    }
    all.insert(all.end(), events.begin(), events.end());
  }
  FUZZ_CHECK(!AwaitingMore(d));
  return all;
}

// One byte at a time into one list, and every timeout and paste end delivered even when nothing
// waits and no paste is open.
// A quiet step's timeouts, delivered whether or not anything waits.
void DeliverQuiet(InputDecoder& d, const Step& step, std::vector<InputEvent>& all) {
  ExpireTimeout(d, all);
  if (step.kind == Step::kPasteQuiet) {
    if (!InPaste(d)) EndString(d, all);
    EndPaste(d);
  }
}

std::vector<InputEvent> DecodeByteByByte(const std::vector<Step>& steps) {
  InputDecoder d;
  std::vector<InputEvent> all;
  for (const Step& step : steps) {
    if (step.kind != Step::kRead) {
      DeliverQuiet(d, step, all);
      continue;
    }
    for (uint8_t b : step.bytes) FeedByte(d, b, all);
  }
  return all;
}

std::vector<InputEvent> KeysOnly(const std::vector<InputEvent>& events) {
  std::vector<InputEvent> keys;
  for (const InputEvent& e : events) {
    if (e.kind == InputEvent::kKey || e.kind == InputEvent::kBreak) keys.push_back(e);
  }
  return keys;
}

// As DecodeByteByByte, with the terminal's status answer arriving after every timeout outside a
// paste and a string: the keys are the same and each answer is counted once.
void CheckStatusAnswersAreNoKeys(const std::vector<Step>& steps, const std::vector<InputEvent>& plain) {
  InputDecoder d;
  std::vector<InputEvent> all;
  int answersSent = 0;
  for (const Step& step : steps) {
    if (step.kind != Step::kRead) {
      DeliverQuiet(d, step, all);
      if (!InPaste(d) && !InString(d)) {
        for (uint8_t b : {uint8_t{kEsc}, uint8_t{'['}, uint8_t{'0'}, uint8_t{'n'}}) FeedByte(d, b, all);
        ++answersSent;
      }
      continue;
    }
    for (uint8_t b : step.bytes) FeedByte(d, b, all);
  }
  FUZZ_CHECK(KeysOnly(all) == KeysOnly(plain));
  const auto answers = std::count_if(all.begin(), all.end(), [](const InputEvent& e) { return e.kind == InputEvent::kStatusReport; });
  const auto before = std::count_if(plain.begin(), plain.end(), [](const InputEvent& e) { return e.kind == InputEvent::kStatusReport; });
  FUZZ_CHECK(answers == before + answersSent);
}

// What terminals answer, asked or not: the status answer, palette answers ended by BEL, by ST
// and by urxvt's lone ESC (which its status answer follows at once), with components of 1 to 4
// digits, other strings, and strings longer than any answer.
struct Answer {
  std::string_view bytes;
  bool status = false;  // the event it gives: a status answer, else a palette answer if entry >= 0
  int entry = -1;
  uint16_t rgb[3] = {};
};
using namespace std::string_view_literals;
const Answer kAnswers[] = {
    {"\x1b[0n"sv, true},
    {"\x1b]4;1;rgb:aaaa/0000/0000\x07"sv, false, 1, {0xAAAA, 0, 0}},
    {"\x1b]4;255;rgb:ffff/ffff/ffff\x1b\\"sv, false, 255, {0xFFFF, 0xFFFF, 0xFFFF}},
    {"\x1b]4;7;rgb:c0/c0/c0\x1b\\"sv, false, 7, {0xC0C0, 0xC0C0, 0xC0C0}},
    {"\x1b]4;14;rgb:f/5/5\x07"sv, false, 14, {0xFFFF, 0x5555, 0x5555}},
    {"\x1b]4;3;rgb:aa00/5500/0000\x1b"sv, false, 3, {0xAA00, 0x5500, 0}},
    {"\x1b]11;rgb:0000/0000/0000\x07"sv},
    {"\x1b]4;1;rgb:ffffffffffffffffffffffffffffffffffffffffffffffffffff/0/0\x07"sv},
    {"\x1b]0123456789012345678901234567890123456789012345678901234567890123456789\x1b\\"sv},
};
constexpr std::size_t kUrxvtAnswer = 5;  // ends with a lone ESC

// Small and steered by the input, so each input puts its answers in places of its own.
struct Plan {
  uint32_t state;
  explicit Plan(uint32_t seed) : state(seed | 1) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

uint32_t Seed(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

void ExpectAnswerEvents(const Answer& a, std::vector<InputEvent>& expected) {
  if (a.status) {
    expected.push_back(InputEvent{InputEvent::kStatusReport, KeyWord{}});
  } else if (a.entry >= 0) {
    expected.push_back(InputEvent{InputEvent::kPaletteReport, KeyWord{}, static_cast<uint8_t>(a.entry),
                                  {a.rgb[0], a.rgb[1], a.rgb[2]}});
  }
}

// The steps decoded byte by byte twice in step: once as they are, once with answers put in, once
// or twice, at places the plan picks where the first decoder has no sequence open (in a
// paste too, and between steps). Timeouts come inside a string's answer, which waits on a clock
// of its own. Both must give the same keys, and the second each answer's event where it was put.
void CheckAnswersAreNoKeys(const std::vector<Step>& steps, Plan plan) {
  InputDecoder plain, answered;
  std::vector<InputEvent> plainEvents, answeredEvents, expected;
  bool pastedCr = false;
  auto answerMaybe = [&] {
    // A pasted CR and the LF after it are one space: a key's own sequence too.
    if (AwaitingMore(plain) || InString(plain) || pastedCr) return;
    // Now and then, so that the answers cost no more than the keys they sit among.
    if (plan.Next() % 16 != 0) return;
    const size_t pick = plan.Next() % std::size(kAnswers);
    const int times = 1 + static_cast<int>(plan.Next() % 2);
    for (int t = 0; t < times; ++t) {
      std::vector<size_t> answers{pick};
      if (pick == kUrxvtAnswer) answers.push_back(0);
      for (size_t k : answers) {
        const Answer& a = kAnswers[k];
        for (size_t i = 0; i < a.bytes.size(); ++i) {
          if (i >= 2 && a.bytes[1] == ']' && plan.Next() % 8 == 0) ExpireTimeout(answered, answeredEvents);
          FeedByte(answered, static_cast<uint8_t>(a.bytes[i]), answeredEvents);
        }
        ExpectAnswerEvents(a, expected);
      }
    }
    FUZZ_CHECK(!AwaitingMore(answered) && !InString(answered));
    FUZZ_CHECK(InPaste(answered) == InPaste(plain));
  };
  auto keep = [&](size_t from) {
    expected.insert(expected.end(), plainEvents.begin() + static_cast<std::ptrdiff_t>(from),
                    plainEvents.end());
  };
  for (const Step& step : steps) {
    answerMaybe();
    const size_t from = plainEvents.size();
    if (step.kind != Step::kRead) {
      for (auto* d : {&plain, &answered}) {
        std::vector<InputEvent>& out = d == &plain ? plainEvents : answeredEvents;
        ExpireTimeout(*d, out);
        if (step.kind == Step::kPasteQuiet) {
          if (!InPaste(*d)) EndString(*d, out);
          EndPaste(*d);
        }
      }
      keep(from);
      continue;
    }
    for (uint8_t b : step.bytes) {
      answerMaybe();
      const size_t at = plainEvents.size();
      pastedCr = b == '\r' && InPaste(plain);
      FeedByte(plain, b, plainEvents);
      FeedByte(answered, b, answeredEvents);
      keep(at);
    }
  }
  answerMaybe();
  FUZZ_CHECK(answeredEvents == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Step> steps = Split(data, size);
  const std::vector<InputEvent> asHost = DecodeAsHost(steps);
  // Where reads are cut must not matter, and a timeout with nothing pending or a paste end with
  // no paste open changes nothing.
  FUZZ_CHECK(asHost == DecodeByteByByte(steps));
  CheckStatusAnswersAreNoKeys(steps, asHost);
  CheckAnswersAreNoKeys(steps, Plan(Seed(data, size)));

  // Reads glued together where no timeout lies between them decode the same.
  std::vector<Step> glued;
  for (const Step& step : steps) {
    if (step.kind == Step::kRead && !glued.empty() && glued.back().kind == Step::kRead) {
      glued.back().bytes.insert(glued.back().bytes.end(), step.bytes.begin(), step.bytes.end());
    } else {
      glued.push_back(step);
    }
  }
  FUZZ_CHECK(asHost == DecodeAsHost(glued));
  return 0;
}
