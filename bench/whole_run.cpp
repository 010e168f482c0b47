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

#include "platform/cp437.h"

double Millis(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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
    for (std::size_t i = 0; i + 1 < bytes.size() && i < 4000; i += 2) {
      it->second.push_back(kCp437ToUnicode[static_cast<uint8_t>(bytes[i])]);
    }
  }
  if (it->second.size() != 2000) throw RunFailed("no screen file " + std::string(prefix));
  return it->second;
}

// Whether the terminal's rows 1..25 show screen `number`'s glyphs, but for a few cells that the
// program draws over it.
bool Shows(const PtyTerminal& term, int number) {
  const std::vector<char32_t>& glyphs = ScreenGlyphs(number);
  int wrong = 0;
  for (int i = 0; i < 2000 && wrong <= 40; ++i) {
    wrong += term.cellAt(i % 80 + 1, i / 80 + 1).glyph == glyphs[i] ? 0 : 1;
  }
  return wrong <= 40;
}

// The sum of the colour components that show, over the whole screen: a fade-out lowers it with
// every step.
uint64_t Brightness(const PtyTerminal& term) {
  uint64_t sum = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const e2e::Cell cell = term.cellAt(column, row);
      if (cell.glyph != U' ' && cell.glyph != U'\x00A0') sum += cell.fg.r + cell.fg.g + cell.fg.b;
      if (cell.glyph != U'\x2588') sum += cell.bg.r + cell.bg.g + cell.bg.b;
    }
  }
  return sum;
}

bool Highlighted(const PtyTerminal& term, int column, int row, std::string_view text) {
  return term.textAt(column, row, static_cast<int>(text.size())) == text &&
         term.cellAt(column + 1, row).fg == kYellow && term.cellAt(column, row).bg == kBlue;
}

// The time of the first frame after which `shown` holds: when the frame was read, before
// looking at it.
TimePoint Until(PtyTerminal& term, const std::function<bool()>& shown, const char* what) {
  TimePoint at{};
  bool ok = term.waitFor(
      [&] {
        at = BenchClock::now();
        return shown();
      },
      kPatience);
  if (!ok) throw RunFailed(std::string("never saw ") + what + "\n" + term.screenText());
  return at;
}

// The first frame from now on darker than every frame before it since now: the first step of a
// fade-out, also right after a fade-in.
TimePoint Dimmed(PtyTerminal& term, const char* what) {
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
void Settle(PtyTerminal& term, milliseconds quiet) {
  for (;;) {
    const std::size_t before = term.output().size();
    term.pump(quiet);
    if (term.output().size() == before) return;
  }
}

void Send(PtyTerminal& term, std::string_view keys) {
  if (!term.send(keys)) throw RunFailed("cannot write to the terminal");
}

void Play(PtyTerminal& term, const RunSetup& setup, RunFigures& figures) {
  auto fade = [&](int delay, const char* what, BenchClock::duration d) {
    figures.fades.push_back({delay, what, Millis(d)});
  };
  auto ascii = [&] { return Highlighted(term, 64, 8, " ascii "); };
  auto ansi = [&] { return Highlighted(term, 64, 6, " ansi "); };

  // The intro: fade-out of what the terminal showed, title, fade to the menu backdrop. The
  // backdrop shows ansi highlighted already, so the end of its fade-in shows nothing new: a Down
  // typed ahead, taken by the menu right after it, marks it.
  const TimePoint start = BenchClock::now();
  if (!term.start(setup.options)) throw RunFailed(term.error());
  const TimePoint first = Until(
      term, [&] { return !term.output().empty(); }, "a first frame");
  figures.startupMs = Millis(first - start);
  const TimePoint title = Until(
      term, [&] { return Shows(term, 3); }, "the title screen");
  fade(25, "intro fade-out", title - first);
  const TimePoint titleOut = Dimmed(term, "the title's fade-out");
  fade(30, "title fade-in", titleOut - title - milliseconds(2000));
  const TimePoint backdrop = Until(
      term, [&] { return Shows(term, 5); }, "the menu backdrop");
  fade(25, "title fade-out", backdrop - titleOut);
  Send(term, e2e::key::kDown);
  const TimePoint menu = Until(term, ascii, "the Down taken at the menu");
  fade(30, "menu fade-in", menu - backdrop);
  figures.introMs = Millis(menu - start);

  // Menu moves, each from a quiet screen.
  for (int i = 0; i < setup.menuMoves; ++i) {
    for (bool up : {true, false}) {
      Settle(term, milliseconds(20));
      const TimePoint sent = BenchClock::now();
      Send(term, up ? e2e::key::kUp : e2e::key::kDown);
      const TimePoint moved = Until(term, up ? std::function<bool()>(ansi) : std::function<bool()>(ascii),
                                    up ? "ansi highlighted" : "ascii highlighted");
      figures.menuMoveMs.push_back(Millis(moved - sent));
    }
  }

  // Into the ascii form.
  Settle(term, milliseconds(20));
  Send(term, e2e::key::kEnter);
  const TimePoint formOut = Dimmed(term, "the menu's fade-out");
  const TimePoint form = Until(
      term, [&] { return Shows(term, 7); }, "the ascii form");
  fade(15, "menu fade-out", form - formOut);
  const TimePoint formReady = Until(
      term, [&] { return term.cursorVisible(); }, "the form's cursor");
  fade(15, "form fade-in", formReady - form);

  // Escape in the handle field blanks what was typed.
  const e2e::Position field = term.cursor();
  for (int i = 0; i < setup.fieldEscapes; ++i) {
    Send(term, "abc");
    Until(
        term, [&] { return term.textAt(field.column, field.row, 3) == "abc"; }, "abc typed");
    Settle(term, milliseconds(20));
    const TimePoint sent = BenchClock::now();
    Send(term, e2e::key::kEscape);
    const TimePoint blank = Until(
        term, [&] { return term.textAt(field.column, field.row, 3) == "   " && term.cursor() == field; },
        "the field blanked");
    figures.fieldEscapeMs.push_back(Millis(blank - sent));
  }

  // Handle, name, voice number, no BBS, eight answers; the last Enter with a Down behind it,
  // taken by the menu once the fade back to it is over.
  Send(term, "skyline\rJane Doe\r555-0100\rn");
  Send(term, "a1\ra2\ra3\ra4\ra5\ra6\ra7\ra8");
  Settle(term, milliseconds(200));
  Send(term, std::string(e2e::key::kEnter) + std::string(e2e::key::kDown));
  const TimePoint leave = Dimmed(term, "the form's fade-out");
  const TimePoint back = Until(
      term, [&] { return Shows(term, 5); }, "the menu again");
  fade(15, "form fade-out", back - leave);
  const TimePoint backReady = Until(
      term, [&] { return Highlighted(term, 59, 10, " high-resolution "); }, "the Down taken after the form");
  fade(15, "menu fade-in", backReady - back);

  // A lone Escape ends the menu.
  Settle(term, milliseconds(100));
  const TimePoint escape = BenchClock::now();
  Send(term, e2e::key::kEscape);
  const TimePoint finish = Dimmed(term, "the menu's last fade-out");
  figures.menuEscapeMs.push_back(Millis(finish - escape));
  const TimePoint prompt = Until(
      term, [&] { return term.textAt(3, 3, 40) == "Enter 2-3 initials representing yourself"; }, "the prompt");
  fade(10, "menu fade-out", prompt - finish);
  const TimePoint promptReady = Until(
      term, [&] { return term.cursorVisible(); }, "the prompt's cursor");
  fade(10, "prompt fade-in", promptReady - prompt);

  // The file, "Done.", the joined picture, the screen that says where to send it.
  Send(term, "bm\r");
  Until(
      term, [&] { return term.textAt(3, 5, 5) == "Done."; }, "Done.");
  const TimePoint doneOut = Dimmed(term, "the fade-out after Done.");
  const TimePoint joined = Until(
      term, [&] { return Shows(term, 4); }, "the joined picture");
  fade(25, "Done. fade-out", joined - doneOut);
  const TimePoint send = Until(
      term, [&] { return Shows(term, 10); }, "the where-to-send screen");
  fade(25, "joined fade-in", send - joined - milliseconds(2500));
  Send(term, e2e::key::kEnter);
  auto status = term.waitExit(kPatience);
  if (!status || !(*status == e2e::Exited(0))) throw RunFailed("the program did not end with exit code 0");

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
  if (!term.start({{"/bin/sh", "-c", "stty raw -echo && echo ready && exec cat"}, {}, "", 25, 80})) return times;
  if (!term.waitFor([&] { return term.output().find("ready") != std::string::npos; }, kPatience)) return times;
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
