// Scripted sessions of the whole program, dumped so that two builds can be compared byte for
// byte: on the test PC every wait's length, screen, cursor, DAC and palette registers, and the
// application file; through the web host every screen handed to the page and every text it is told to say. scripts/compare-
// sessions runs this in two builds and compares the dumps.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/finish_sequence.h"
#include "app/run_driver.h"
#include "display/console.h"
#include "forms/division_menu.h"
#include "pc/pc.h"
#include "record/application_record.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"
#include "tests/test_pc/project_screens.h"
#include "tests/test_pc/test_host.h"
#include "webhost/web_host.h"

namespace {

// One step of a session: typed characters, an extended key, or a break.
struct Step {
  enum Kind { kType, kExtended, kBreak } kind;
  std::string chars;
  uint8_t scan = 0;
};

Step T(std::string chars) { return {Step::kType, std::move(chars)}; }
Step X(uint8_t scan) { return {Step::kExtended, {}, scan}; }
Step B() { return {Step::kBreak, {}}; }

constexpr uint8_t kUp = 72, kDown = 80, kF1 = 59;

std::vector<Step> Lines(int n, std::string_view stem) {
  std::vector<Step> steps;
  for (int k = 0; k < n; ++k) steps.push_back(T(std::string(stem) + char('a' + k) + "\r"));
  return steps;
}

void Append(std::vector<Step>& to, std::vector<Step> more) { to.insert(to.end(), more.begin(), more.end()); }

struct Session {
  std::string name;
  std::vector<Step> steps;
};

// Every division, help, a BBS answered yes, the finish.
Session EverythingYes() {
  Session s{"everything-bbs-yes", {X(kF1), T("typed on help\r"), X(kUp), T("\r")}};
  Append(s.steps, Lines(3, "generic "));
  s.steps.push_back(T("x"));  // refused, asked again
  s.steps.push_back(X(kDown));
  s.steps.push_back(T("Y"));
  Append(s.steps, Lines(8, "bbs "));
  Append(s.steps, Lines(8, "ansi "));
  for (int d = 1; d < 7; ++d) {
    s.steps.push_back(X(kDown));
    s.steps.push_back(T("\r"));
    Append(s.steps, Lines(8, "division " + std::to_string(d) + " "));
  }
  s.steps.push_back(X(kDown));  // past the last
  s.steps.push_back(X(kUp));
  s.steps.push_back(X(kF1));
  s.steps.push_back(T("\r"));
  s.steps.push_back(T("\x1b"));
  s.steps.push_back(T("jd\x08x\r"));
  s.steps.push_back(T("\r"));
  return s;
}

// One division, the BBS answered no, the finish with Enter for initials.
Session OneNo() {
  Session s{"one-division-bbs-no", {X(kDown), X(kDown), T("\r")}};
  Append(s.steps, Lines(3, "g"));
  s.steps.push_back(T("n"));
  Append(s.steps, Lines(8, "hires "));
  s.steps.push_back(T("H"));  // an 'H' moves up like the Up key
  s.steps.push_back(T("\x1b"));
  s.steps.push_back(T("abc\r"));
  s.steps.push_back(T("\r"));
  return s;
}

// A break inside a form.
Session BreakInForm() {
  Session s{"break-in-form", {T("\r"), T("half"), B()}};
  return s;
}

std::vector<Session> Sessions() { return {EverythingYes(), OneNo(), BreakInForm()}; }

void Put(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
void PutU64(std::string& out, uint64_t v) { Put(out, &v, sizeof v); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void AppendFiles(std::string& out, const TempDir& dir) {
  for (const std::string& name : dir.entries()) {
    out += "\nFILE " + name + "\n" + Slurp(dir.file(name));
  }
}

void PutState(std::string& out) {
  Put(out, pc.screen, sizeof pc.screen);
  const uint8_t cursor[4] = {pc.cursorColumn, pc.cursorRow, pc.cursorStart, pc.cursorEnd};
  Put(out, cursor, sizeof cursor);
  Put(out, pc.dac, sizeof pc.dac);
  Put(out, pc.paletteRegister, sizeof pc.paletteRegister);
}

// On the test PC: every wait and every key wait with the whole PC state at it.
std::string RunOnTestPc(const Session& session) {
  TempDir dir;
  ScopedWorkingDirectory cwd(dir.path());
  TestHost host;
  StartTestPc(host);
  UseProjectScreens();
  record = ApplicationRecord{};
  std::string out = "TESTPC " + session.name + "\n";
  host.onWait = [&](uint64_t micros) {
    out += "W";
    PutU64(out, micros);
    PutState(out);
  };
  host.onKeyWait = [&] {
    out += "K";
    PutState(out);
  };
  for (const Step& step : session.steps) {
    if (step.kind == Step::kType) Type(host, step.chars);
    if (step.kind == Step::kExtended) Extended(host, step.scan);
    if (step.kind == Step::kBreak) Break(host);
  }
  int code = -2;
  try {
    code = RunUntilExit([] { RunIntro(); RunDivisionMenu(); RunFinishSequence(); });
  } catch (const ScriptExhausted&) {
    code = -3;
  }
  out += "\nEXIT " + std::to_string(code) + " transcript " + pc.textBeforeScreen;
  AppendFiles(out, dir);
  return out;
}

// The keys a terminal sends for a step.
std::string TerminalBytes(const Step& step) {
  if (step.kind == Step::kBreak) return "\x03";
  if (step.kind == Step::kType) return step.chars;
  switch (step.scan) {
    case kUp: return "\x1b[A";
    case kDown: return "\x1b[B";
    case kF1: return "\x1bOP";
  }
  return {};
}

// A page whose clock moves only in its sleeps; a sleep with no limit is a key wait and takes the
// next step's bytes.
struct DumpPage final : WebPage {
  uint64_t now = 0;
  std::deque<std::string> keys;
  std::string waiting;
  std::string& out;
  explicit DumpPage(std::string& o) : out(o) {}

  uint64_t NowMicros() override { return now; }
  void Sleep(uint64_t micros) override {
    if (!waiting.empty()) return;
    if (micros != UINT64_MAX) {
      now += micros;
      return;
    }
    if (keys.empty()) throw ScriptExhausted{};
    waiting = keys.front();
    keys.pop_front();
  }
  std::size_t ReadInput(uint8_t* bytes, std::size_t max) override {
    std::size_t n = std::min(max, waiting.size());
    std::copy_n(waiting.begin(), n, bytes);
    waiting.erase(0, n);
    return n;
  }
  // The picture follows from the screen it shows (pc/vga_picture.h): the screen is dumped.
  void Show(const VgaPicture&, const ShownScreen& screen) override {
    out += "\nSHOW " + std::to_string(now) + "\n";
    out.append(reinterpret_cast<const char*>(screen.cells), sizeof screen.cells);
    for (const Rgb& c : screen.palette) out += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    const ShownCursor& k = screen.cursor;
    out += "\nCURSOR " + std::to_string(k.column) + " " + std::to_string(k.row) + " " + std::to_string(k.start) +
           " " + std::to_string(k.end) + " " + std::to_string(k.visible) + " " + std::to_string(screen.blinkVisible);
  }
  int ShowsPending() override { return 0; }
  void Speak(std::string_view words) override { out += "\nSPEAK " + std::to_string(now) + " " + std::string(words); }
  [[noreturn]] void End(int code) override { throw ProgramExit{code}; }
};

std::string RunOnWebHost(const Session& session) {
  TempDir dir;
  ScopedWorkingDirectory cwd(dir.path());
  std::string out = "WEB " + session.name + "\n";
  DumpPage page(out);
  for (const Step& step : session.steps) page.keys.push_back(TerminalBytes(step));
  std::unique_ptr<Host> host = MakeWebHost(page);
  StartConsole(host.get());
  UseProjectScreens();
  record = ApplicationRecord{};
  int code = -2;
  try {
    code = RunUntilExit([] { RunIntro(); RunDivisionMenu(); RunFinishSequence(); });
  } catch (const ScriptExhausted&) {
    code = -3;
  }
  out += "\nEXIT " + std::to_string(code);
  AppendFiles(out, dir);
  return out;
}

}  // namespace

// Writes one dump file per session and host into the directory given.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: session_dump OUTPUT_DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  for (const Session& s : Sessions()) {
    for (auto [host, text] : {std::pair{"testpc", RunOnTestPc(s)}, std::pair{"web", RunOnWebHost(s)}}) {
      std::ofstream(dir + "/" + host + "-" + s.name + ".dump", std::ios::binary) << text;
    }
  }
  return 0;
}
