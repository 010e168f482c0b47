#include "output/application_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "display/console.h"
#include "output/safe_file.h"
#include "pc/pc.h"
#include "pc/cp437.h"
#include "record/divisions.h"
#include "record/home_board.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kRuleLength = 78;
constexpr std::string_view kHeaderStart =
    " Varnoleth application generator v2.0 output file for ";
constexpr std::string_view kHeaderEnd = ".";
constexpr std::string_view kFileNameSuffix = "-varn.app";

// The BBS block is written only for this exact answer; "yes" or "No" leave it out.
constexpr std::string_view kBbsYes = "Yes";

// A label is its words padded with spaces to its width less 2, then ": ".
constexpr std::string_view kLabelEnd = ": ";

struct GenericLine {
  std::string_view words;
  AnswerText GenericInfo::*field;
};
constexpr std::string_view kGenericTitle = "+ Generic Info +";
constexpr std::size_t kGenericLabelWidth = 15;
constexpr GenericLine kGenericLines[] = {
    {"Handle", &GenericInfo::handle},
    {"Real name", &GenericInfo::realName},
    {"Voice number", &GenericInfo::voiceNumber},
};

constexpr std::string_view kBbsQuestionWords = "BBS?";
constexpr std::size_t kBbsQuestionWidth = 7;

constexpr std::string_view kBbsTitle = "+ BBS info +";
constexpr std::size_t kBbsLabelWidth = 17;
// Label words of the eight BBS slots, in slot order.
constexpr std::string_view kBbsWords[8] = {
    "Name", "Number", "Affiliations", "", "Networks", "", "Telnet?", "Running length",
};

constexpr std::string_view kClosingThanks =
    "Thanks for filling this application out. Be sure to send it";
constexpr std::string_view kClosingSendTo = "to a Varnoleth member or to ";
constexpr std::string_view kClosingAt = " @ ";
constexpr std::string_view kClosingEnd = ".";

// A label's words may fill its width less 2 exactly, never more.
constexpr bool WordsFit() {
  for (const GenericLine& line : kGenericLines) {
    if (line.words.size() > kGenericLabelWidth - kLabelEnd.size()) return false;
  }
  if (kBbsQuestionWords.size() > kBbsQuestionWidth - kLabelEnd.size()) return false;
  for (std::string_view words : kBbsWords) {
    if (words.size() > kBbsLabelWidth - kLabelEnd.size()) return false;
  }
  for (const Division& division : kDivisions) {
    for (std::string_view words : SectionWords(division)) {
      if (words.size() > division.sectionLabelWidth - kLabelEnd.size()) return false;
    }
  }
  return true;
}
static_assert(WordsFit(), "label words wider than their label");

void AppendLabel(std::string& out, std::string_view words, std::size_t width) {
  out += words;
  out.append(width - kLabelEnd.size() - words.size(), ' ');
  out += kLabelEnd;
}

void AppendLine(std::string& out, std::string_view text = {}) {
  out += text;
  out += kLineEnd;
}

void AppendField(std::string& out, std::string_view words, std::size_t width,
                 std::string_view answer) {
  AppendLabel(out, words, width);
  AppendLine(out, answer);
}

// Where each failed step of writing the file shows in the run-time error report.
constexpr uint16_t kWriterSegment = 0x11A4;
CodeLocation LocationOf(FileStep step) {
  switch (step) {
    case FileStep::kCreate: return {kWriterSegment, 0x0071};
    case FileStep::kWrite: return {kWriterSegment, 0x00C5};
    case FileStep::kSync: return {kWriterSegment, 0x00E3};
    case FileStep::kClose: return {kWriterSegment, 0x0101};
    case FileStep::kRename: break;
  }
  return {kWriterSegment, 0x011F};
}

// The report's text is fixed; where the name is what stood in the way, a line on standard error
// says why. It is written at the exit, after the terminal is given back, so that it stands
// where the shell starts below the picture (or in the log standard error goes to).
struct RefusalText {
  NameRefusal refusal;
  std::string_view why;
};
constexpr RefusalText kRefusalTexts[] = {
    {NameRefusal::kDirectoryInTheWay, "a directory of that name is in the way"},
    {NameRefusal::kReadOnlyFile, "the file of that name is read-only and was left as it was"},
    {NameRefusal::kClosedDirectory, "this directory takes no new file"},
    {NameRefusal::kOthersFileInClosedDirectory,
     "this directory takes no new file, and the file of that name belongs to another user, "
     "who could read the answers written into it; it was left as it was"},
    {NameRefusal::kOthersFileStays,
     "the file of that name belongs to another user, and this directory lets only its owner "
     "replace it; it was left as it was"},
};

std::string refusalLine;
bool refusalLineAtExit = false;

void WriteRefusalLine() { std::fputs(refusalLine.c_str(), stderr); }

void SayAtExitWhy(NameRefusal refusal, std::string_view hostName) {
  for (const RefusalText& text : kRefusalTexts) {
    if (text.refusal != refusal) continue;
    refusalLine = "varngen: " + std::string(hostName) + " was not written: " +
                  std::string(text.why) + ".\n";
    if (!refusalLineAtExit) refusalLineAtExit = std::atexit(WriteRefusalLine) == 0;
    return;
  }
}

}  // namespace

std::string FormatApplicationFile(const ApplicationRecord& r) {
  std::string out;
  const std::string rule(kRuleLength, '-');

  AppendLine(out, rule);
  out += kHeaderStart;
  out += r.genericInfo.handle.view();
  AppendLine(out, kHeaderEnd);
  AppendLine(out, rule);
  AppendLine(out);
  AppendLine(out, kGenericTitle);
  AppendLine(out);
  for (const GenericLine& line : kGenericLines) {
    AppendField(out, line.words, kGenericLabelWidth, (r.genericInfo.*line.field).view());
  }
  AppendLine(out);
  AppendField(out, kBbsQuestionWords, kBbsQuestionWidth, r.bbsAnswer.view());
  AppendLine(out);

  if (r.bbsAnswer.view() == kBbsYes) {
    AppendLine(out, kBbsTitle);
    AppendLine(out);
    for (int k = 0; k < 8; ++k) {
      AppendField(out, kBbsWords[k], kBbsLabelWidth, (r.bbsInfo.*kBbsSlots[k]).view());
    }
    AppendLine(out);
  }

  // In DivisionId order, so Music comes before Coding though the record declares Coding first.
  for (const Division& division : kDivisions) {
    if (r.*division.applied != kDone) continue;
    const DivisionAnswers& answers = AnswersOf(r, division.id);
    const auto words = SectionWords(division);
    AppendLine(out, division.sectionTitle);
    AppendLine(out);
    for (int k = 0; k < 8; ++k) {
      AppendField(out, words[k], division.sectionLabelWidth, (answers.*kDivisionSlots[k]).view());
    }
    AppendLine(out);
  }

  AppendLine(out);
  AppendLine(out, kClosingThanks);
  out += kClosingSendTo;
  out += kHomeBoardName;
  out += kClosingAt;
  out += kHomeBoardNumber;
  AppendLine(out, kClosingEnd);
  AppendLine(out);
  return out;
}

std::string ApplicationFileName(const Text<3>& initials) {
  std::string name(initials.view());
  for (char& ch : name) {
    if (ch == '/') ch = '_';
  }
  name += kFileNameSuffix;
  return name;
}

std::string HostFileName(std::string_view cp437Name) {
  return Cp437ToUtf8(cp437Name, Cp437Controls::kAsGlyphs);
}

void WriteApplicationFile() {
  std::string name = ApplicationFileName(record.initials);
  Store(record.outputFileName, name);
  FileStep failed = FileStep::kCreate;
  NameRefusal refusal = NameRefusal::kNone;
  const std::string hostName = HostFileName(name);
  if (pc.host) pc.host->ShowNow();  // the message above stands while the disk works
  int error = WriteFileReplacing(hostName, FormatApplicationFile(record), &failed, &refusal);
  if (error == 0) return;
  SayAtExitWhy(refusal, hostName);
  RunTimeError(error, LocationOf(failed));
}
