#include "bench/whole_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>

#include "pc/cp437.h"
#include "pc/pc.h"
#include "record/application_record.h"
#include "tests/support/typical_run.h"

double Millis(BenchClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

namespace {

using e2e::PtyTerminal;
using std::chrono::milliseconds;
using TimePoint = BenchClock::time_point;

constexpr milliseconds kPatience{30000};
constexpr e2e::Rgb kYellow{255, 255, 85};
constexpr e2e::Rgb kBlue{0, 0, 170};

struct RunFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The glyphs of screen file NN-*.bin, as the terminal should show them.
const std::vector<char32_t>& ScreenGlyphs(int number) {
  static std::map<int, std::vector<char32_t>> cache;
  auto [it, fresh] = cache.try_emplace(number);
  if (!fresh) return it->second;
  char prefix[4];
  std::snprintf(prefix, sizeof prefix, "%02d-", number);
  for (const auto& entry : std::filesystem::directory_iterator(VARN_SCREENS_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || entry.path().extension() != ".bin") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    for (std::size_t i = 0; i + 1 < bytes.size() && i < kScreenBytes; i += 2) {
      it->second.push_back(kCp437ToUnicode[static_cast<uint8_t>(bytes[i])]);
    }
  }
  if (it->second.size() != kColumns * kRows) throw RunFailed("no screen file " + std::string(prefix));
  return it->second;
}

// What a figure can learn of each kind of terminal beyond its screen.
LinkMark MarkOf(const PtyTerminal&) { return {}; }
LinkMark MarkOf(const LinkTerminal& term) { return term.mark(); }
int64_t CpuOf(const PtyTerminal&) { return -1; }
int64_t CpuOf(const LinkTerminal& term) { return term.programCpuNanos(); }

// A moment the script waited for: when the frame that showed it was read.
struct Seen {
  TimePoint at{};
  LinkMark mark{};
  int64_t cpuNanos = -1;
};

// Whether the terminal's first rows show screen `number`'s glyphs, but for a few cells that the
// program draws over it.
template <class Term>
bool Shows(const Term& term, int number) {
  const std::vector<char32_t>& glyphs = ScreenGlyphs(number);
  int wrong = 0;
  for (int i = 0; i < kColumns * kRows && wrong <= 40; ++i) {
    wrong += term.cellAt(i % kColumns + 1, i / kColumns + 1).glyph == glyphs[i] ? 0 : 1;
  }
  return wrong <= 40;
}

// The sum of the colour components that show, over the whole screen: a fade-out lowers it with
// every step.
template <class Term>
uint64_t Brightness(const Term& term) {
  uint64_t sum = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const e2e::Cell cell = term.cellAt(column, row);
      if (cell.glyph != U' ' && cell.glyph != U'\x00A0') sum += cell.fg.r + cell.fg.g + cell.fg.b;
      if (cell.glyph != U'\x2588') sum += cell.bg.r + cell.bg.g + cell.bg.b;
    }
  }
  return sum;
}

// The division's menu entry drawn highlighted, where tests/fixtures/typical-run.txt puts it.
template <class Term>
bool Highlighted(const Term& term, DivisionId d) {
  const MenuEntry& e = TheTypicalRun().menu.at(d - 1);
  return term.textAt(e.column, e.row, static_cast<int>(e.text.size())) == e.text &&
         term.cellAt(e.column + 1, e.row).fg == kYellow && term.cellAt(e.column, e.row).bg == kBlue;
}

// The first frame after which `shown` holds: when the frame was read, before looking at it.
template <class Term>
Seen Until(Term& term, const std::function<bool()>& shown, const char* what) {
  Seen seen;
  bool ok = term.waitFor(
      [&] {
        seen.at = BenchClock::now();
        seen.mark = MarkOf(term);
        return shown();
      },
      kPatience);
  if (!ok) throw RunFailed(std::string("never saw ") + what + "\n" + term.screenText());
  seen.cpuNanos = CpuOf(term);
  return seen;
}

// The first frame from now on darker than every frame before it since now: the first step of a
// fade-out, also right after a fade-in.
template <class Term>
Seen Dimmed(Term& term, const char* what) {
  uint64_t brightest = Brightness(term);
  return Until(
      term,
      [&] {
        const uint64_t b = Brightness(term);
        brightest = std::max(brightest, b);
        return b < brightest;
      },
      what);
}

// Reads on until no output came for `quiet`.
template <class Term>
void Settle(Term& term, milliseconds quiet) {
  for (;;) {
    const std::size_t before = term.output().size();
    term.pump(quiet);
    if (term.output().size() == before) return;
  }
}

template <class Term>
void Send(Term& term, std::string_view keys) {
  if (!term.send(keys)) throw RunFailed("cannot write to the terminal");
}

// A fade from the frame that begins it to the first frame of what follows, less a fixed wait.
FadeFigure FadeBetween(int delay, const char* what, const Seen& from, const Seen& to,
                       milliseconds wait) {
  FadeFigure f{delay, what, Millis(to.at - from.at - wait)};
  if (from.mark.frames < 0 || to.mark.frames < 0) return f;
  // The frames from `from` up to the one before `to`; `from` changed the screen by definition.
  f.frames = to.mark.frames - from.mark.frames;
  f.bytes = to.mark.bytes - from.mark.bytes;
  f.stepsShown = to.mark.visibleChanges - (to.mark.changed ? 1 : 0) - from.mark.visibleChanges +
                 (from.mark.changed ? 1 : 0);
  f.lagMs = to.mark.lagMs;
  if (from.cpuNanos >= 0 && to.cpuNanos >= 0 && f.frames > 0) {
    f.cpuPerFrameUs =
        static_cast<double>(to.cpuNanos - from.cpuNanos) / 1000.0 / static_cast<double>(f.frames);
  }
  return f;
}

template <class Term>
void Play(Term& term, const RunSetup& setup, RunFigures& figures) {
  auto fade = [&](int delay, const char* what, const Seen& from, const Seen& to,
                  milliseconds wait = {}) {
    figures.fades.push_back(FadeBetween(delay, what, from, to, wait));
  };
  auto ascii = [&] { return Highlighted(term, Ascii); };
  auto ansi = [&] { return Highlighted(term, Ansi); };

  // The intro: fade-out of what the terminal showed, title, fade to the menu backdrop. The
  // backdrop shows ansi highlighted already, so the end of its fade-in shows nothing new: a Down
  // typed ahead, taken by the menu right after it, marks it.
  const TimePoint start = BenchClock::now();
  if (!term.start(setup.options)) throw RunFailed(term.error());
  const Seen first = Until(
      term, [&] { return !term.output().empty(); }, "a first frame");
  figures.startupMs = Millis(first.at - start);
  const Seen title = Until(
      term, [&] { return Shows(term, 3); }, "the title screen");
  fade(25, "intro fade-out", first, title);
  const Seen titleOut = Dimmed(term, "the title's fade-out");
  fade(30, "title fade-in", title, titleOut, milliseconds(2000));
  const Seen backdrop = Until(
      term, [&] { return Shows(term, 5); }, "the menu backdrop");
  fade(25, "title fade-out", titleOut, backdrop);
  Send(term, e2e::key::kDown);
  const Seen menu = Until(term, ascii, "the Down taken at the menu");
  fade(30, "menu fade-in", backdrop, menu);
  figures.introMs = Millis(menu.at - start);

  // Menu moves, each from a quiet screen.
  for (int i = 0; i < setup.menuMoves; ++i) {
    for (bool up : {true, false}) {
      Settle(term, milliseconds(20));
      const TimePoint sent = BenchClock::now();
      Send(term, up ? e2e::key::kUp : e2e::key::kDown);
      const Seen moved =
          Until(term, up ? std::function<bool()>(ansi) : std::function<bool()>(ascii),
                up ? "ansi highlighted" : "ascii highlighted");
      figures.menuMoveMs.push_back(Millis(moved.at - sent));
    }
  }

  // Into the ascii form.
  Settle(term, milliseconds(20));
  Send(term, e2e::key::kEnter);
  const Seen formOut = Dimmed(term, "the menu's fade-out");
  const Seen form = Until(
      term, [&] { return Shows(term, 7); }, "the ascii form");
  fade(15, "menu fade-out", formOut, form);
  const Seen formReady = Until(
      term, [&] { return term.cursorVisible(); }, "the form's cursor");
  fade(15, "form fade-in", form, formReady);

  // Escape in the handle field blanks what was typed.
  const e2e::Position field = term.cursor();
  for (int i = 0; i < setup.fieldEscapes; ++i) {
    Send(term, "abc");
    Until(
        term, [&] { return term.textAt(field.column, field.row, 3) == "abc"; }, "abc typed");
    Settle(term, milliseconds(20));
    const TimePoint sent = BenchClock::now();
    Send(term, e2e::key::kEscape);
    const Seen blank = Until(
        term,
        [&] { return term.textAt(field.column, field.row, 3) == "   " && term.cursor() == field; },
        "the field blanked");
    figures.fieldEscapeMs.push_back(Millis(blank.at - sent));
  }

  // Handle, name, voice number, no BBS, eight answers; the last Enter with a Down behind it,
  // taken by the menu once the fade back to it is over.
  Send(term, "skyline\rJane Doe\r555-0100\rn");
  Send(term, "a1\ra2\ra3\ra4\ra5\ra6\ra7\ra8");
  Settle(term, milliseconds(200));
  Send(term, std::string(e2e::key::kEnter) + std::string(e2e::key::kDown));
  const Seen leave = Dimmed(term, "the form's fade-out");
  const Seen back = Until(
      term, [&] { return Shows(term, 5); }, "the menu again");
  fade(15, "form fade-out", leave, back);
  const Seen backReady = Until(
      term, [&] { return Highlighted(term, HiRes); },
      "the Down taken after the form");
  fade(15, "menu fade-in", back, backReady);

  // A lone Escape ends the menu.
  Settle(term, milliseconds(100));
  const TimePoint escape = BenchClock::now();
  Send(term, e2e::key::kEscape);
  const Seen finish = Dimmed(term, "the menu's last fade-out");
  figures.menuEscapeMs.push_back(Millis(finish.at - escape));
  const Seen prompt = Until(
      term, [&] { return term.textAt(3, 3, static_cast<int>(TheTypicalRun().initialsPrompt.size())) ==
                              TheTypicalRun().initialsPrompt; },
      "the prompt");
  fade(10, "menu fade-out", finish, prompt);
  const Seen promptReady = Until(
      term, [&] { return term.cursorVisible(); }, "the prompt's cursor");
  fade(10, "prompt fade-in", prompt, promptReady);

  // The file, "Done.", the joined picture, the screen that says where to send it.
  Send(term, "bm\r");
  Until(
      term, [&] { return term.textAt(3, 5, 5) == "Done."; }, "Done.");
  const Seen doneOut = Dimmed(term, "the fade-out after Done.");
  const Seen joined = Until(
      term, [&] { return Shows(term, 4); }, "the joined picture");
  fade(25, "Done. fade-out", doneOut, joined);
  const Seen send = Until(
      term, [&] { return Shows(term, 10); }, "the where-to-send screen");
  fade(25, "joined fade-in", joined, send, milliseconds(2500));
  Send(term, e2e::key::kEnter);
  auto status = term.waitExit(kPatience);
  if (!status || !(*status == e2e::Exited(0)))
    throw RunFailed("the program did not end with exit code 0");

  if (!setup.peakRssFile.empty()) {
    std::ifstream in(setup.peakRssFile);
    long kib = 0;
    if (in >> kib) figures.peakRssKiB = kib;
  }
}

}  // namespace

RunFigures PlayWholeRun(const RunSetup& setup) {
  RunFigures figures;
  PtyTerminal term;
  try {
    Play(term, setup, figures);
  } catch (const RunFailed& e) {
    figures.failure = e.what();
  }
  return figures;
}

RunFigures PlayWholeRun(const RunSetup& setup, const Link& link, const std::string& preload) {
  RunFigures figures;
  LinkTerminal term(link, preload);
  const TimePoint start = BenchClock::now();
  try {
    Play(term, setup, figures);
  } catch (const RunFailed& e) {
    figures.failure = e.what();
  }
  figures.bytes = term.output().size();
  figures.wholeRunMs = Millis(term.lastDelivery() - start);
  figures.cpuMs = term.cpuMs();
  figures.frames = std::max(0L, term.mark().frames);
  figures.statusAnswers = term.statusAnswers();
  figures.paletteAnswers = term.paletteAnswers();
  return figures;
}

std::optional<double> TimeStartup(const e2e::PtyOptions& options) {
  PtyTerminal term;
  const TimePoint start = BenchClock::now();
  if (!term.start(options)) return std::nullopt;
  TimePoint first{};
  bool ok = term.waitFor(
      [&] {
        if (term.output().empty()) return false;
        first = BenchClock::now();
        return true;
      },
      kPatience);
  if (!ok) return std::nullopt;
  return Millis(first - start);
}

std::vector<double> TimeEchoes(int count) {
  std::vector<double> times;
  PtyTerminal term;
  e2e::PtyOptions options;
  options.argv = {"/bin/sh", "-c", "stty raw -echo && echo ready && exec cat"};
  if (!term.start(options)) return times;
  if (!term.waitFor([&] { return term.output().find("ready") != std::string::npos; }, kPatience))
    return times;
  for (int i = 0; i < count; ++i) {
    Settle(term, milliseconds(5));
    const std::size_t before = term.output().size();
    const TimePoint sent = BenchClock::now();
    if (!term.send("x")) break;
    TimePoint back{};
    if (!term.waitFor(
            [&] {
              back = BenchClock::now();
              return term.output().size() > before;
            },
            kPatience)) {
      break;
    }
    times.push_back(Millis(back - sent));
  }
  return times;
}
