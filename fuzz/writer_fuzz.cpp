// Any record into the application file. Input: the seven applied flags as 16-bit little-endian
// values (Ansi, Ascii, Hi-Res, Literature, Music, Coding, Internet), then the texts, each a
// length byte and its characters: initials, handle, real name, voice number, BBS answer, the
// eight BBS answers, then each division's eight answers in DivisionId order. Missing values are
// zero or empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "display/text.h"
#include "fuzz/fuzz_check.h"
#include "output/application_file.h"
#include "record/application_record.h"
#include "record/divisions.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  std::string_view Chars() {
    size_t n = Byte();
    if (n > size - at) n = size - at;
    std::string_view s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  }
};

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Stores the next text and notes whether it holds a line break.
template <std::size_t N>
void Fill(Text<N>& text, Reader& in, bool& breaks) {
  Store(text, in.Chars());
  breaks = breaks || HasLineBreak(text.view());
}

constexpr DivisionId kDivisionIds[] = {Ansi, Ascii, HiRes, Literature, Music, Coding, Internet};

// Lines of a file with nothing but the header, generic information and BBS question, closing.
constexpr int kBaseLines = 16;
constexpr int kBlockLines = 11;  // a title, a blank, eight answers, a blank

void CheckLines(const std::string& file, int expectedLines) {
  FUZZ_CHECK(file.size() >= 2 && file.compare(file.size() - 2, 2, "\r\n") == 0);
  int lines = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r') FUZZ_CHECK(i + 1 < file.size() && file[i + 1] == '\n');
    if (file[i] == '\n') {
      FUZZ_CHECK(i > 0 && file[i - 1] == '\r');
      ++lines;
    }
  }
  FUZZ_CHECK(lines == expectedLines);
  FUZZ_CHECK(lines >= kBaseLines && lines <= kBaseLines + 8 * kBlockLines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  ApplicationRecord r{};
  int applied = 0;
  for (DivisionId d : kDivisionIds) {
    AppliedFlag(r, d) = in.Word();
    if (AppliedFlag(r, d) == kDone) ++applied;
  }
  bool breaks = false;
  Fill(r.initials, in, breaks);
  Fill(r.genericInfo.handle, in, breaks);
  Fill(r.genericInfo.realName, in, breaks);
  Fill(r.genericInfo.voiceNumber, in, breaks);
  Fill(r.bbsAnswer, in, breaks);
  for (auto slot : kBbsSlots) Fill(r.bbsInfo.*slot, in, breaks);
  for (DivisionId d : kDivisionIds) {
    for (auto slot : kDivisionSlots) Fill(AnswersOf(r, d).*slot, in, breaks);
  }

  const std::string file = FormatApplicationFile(r);
  // Every answer written is there whole.
  FUZZ_CHECK(file.find(r.genericInfo.handle.view()) != std::string::npos);
  FUZZ_CHECK(file.find(r.bbsAnswer.view()) != std::string::npos);
  for (DivisionId d : kDivisionIds) {
    if (AppliedFlag(r, d) != kDone) continue;
    for (auto slot : kDivisionSlots) {
      FUZZ_CHECK(file.find((AnswersOf(r, d).*slot).view()) != std::string::npos);
    }
  }
  if (!breaks) {
    const bool bbsBlock = r.bbsAnswer.view() == "Yes";
    CheckLines(file, kBaseLines + kBlockLines * (applied + (bbsBlock ? 1 : 0)));
  }

  const std::string name = ApplicationFileName(r.initials);
  FUZZ_CHECK(name.find('/') == std::string::npos);
  FUZZ_CHECK(name.size() == r.initials.length + std::string_view("-varn.app").size());
  FUZZ_CHECK(HostFileName(name).find('/') == std::string::npos);
  return 0;
}
