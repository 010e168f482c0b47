// Damaged copies of the built program: every cut of its last 100 bytes and trailers with random
// sizes and counts. Each copy either refuses to start, with the one-line message in the shell and
// exit code 1, or starts as usual; none crashes, and none writes a control sequence first.
//
// A copy runs without a terminal first: a refusal ends there, and a copy that would start says
// that it needs a terminal. Only those get a pseudo-terminal, where they run until the title
// screen has been loaded from the damaged trailer, and are then ended with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/pc.h"
#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/escaped.h"

namespace e2e {
namespace {

constexpr std::string_view kRefusal = "FATAL ERROR: Executable is corrupted!!\n";
constexpr std::string_view kNeedsTerminal = "needs an interactive terminal";
// The trailer's tail: the count byte, then the ten magic bytes.
constexpr std::size_t kMagicLength = 10;
constexpr std::size_t kCountFromEnd = kMagicLength + 1;

// Copies run side by side; most of their time is spent waiting, so more than the cores.
constexpr unsigned kParallel = 32;
// Copies on disk at once (each the size of the program).
constexpr std::size_t kBatch = 64;

// A copy of the program: its first `length` bytes with `patch` written over them at `patchAt`.
// Built only when written, so that the test process stays small and quick to fork.
struct Copy {
  std::string label;
  std::size_t length = 0;
  std::size_t patchAt = 0;
  std::string patch;
};

struct Tally {
  int refused = 0, started = 0;
  std::vector<std::string> faults;
};

std::string Printable(std::string_view s) { return EscapedBytes(s.substr(0, 200)); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool WriteCopy(const std::string& path, std::string_view program, const Copy& copy) {
  // Close-on-exec: a copy held open for writing by another child cannot be executed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return false;
  std::string_view kept = program.substr(0, copy.length);
  const std::size_t after = std::min(copy.patchAt + copy.patch.size(), kept.size());
  bool ok = WriteAll(fd, kept.substr(0, copy.patchAt)) && WriteAll(fd, copy.patch) &&
            WriteAll(fd, kept.substr(after)) && ::fchmod(fd, 0755) == 0;
  return ::close(fd) == 0 && ok;
}

// The first byte that would act on the terminal outside an escape sequence: a C0 control other
// than ESC, or DEL (Konsole draws even CAN as a cell). Screen bytes, garbage or not, reach the terminal as glyphs only; the
// one CR LF is the program's, the fresh line it leaves the shell below the picture.
std::optional<std::size_t> StrayControl(std::string_view out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.substr(i, 2) == "\r\n") {
      ++i;
      continue;
    }
    auto c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != 0x1B) || c == 0x7F) return i;
  }
  return std::nullopt;
}

// Runs a started copy in a pseudo-terminal until it has loaded the title screen, which it does
// right after hiding the cursor, then ends it; empty when all went as it should.
std::string RunStartedCopy(const std::string& path, const std::string& dir) {
  PtyTerminal term;
  if (!term.start({{path}, {}, dir})) return "cannot start in a terminal: " + term.error();
  bool loaded = term.waitFor([&] { return !term.cursorVisible(); }, kWait);
  if (!loaded && term.exited()) {
    std::ostringstream s;
    s << "ended by itself in a terminal with " << *term.waitExit(milliseconds(0)) << "\n" << term.screenText();
    return s.str();
  }
  if (!loaded) return "never hid the cursor\n" + term.screenText();
  term.sendSignal(SIGTERM);
  auto status = term.waitExit(kWait);
  std::ostringstream s;
  if (!status) {
    s << "still running after SIGTERM; ";
  } else if (*status != ExitStatus{false, -1, SIGTERM}) {
    s << "ended with " << *status << " instead of SIGTERM; ";
  }
  auto now = term.termiosNow();
  if (!now) {
    s << "termios unreadable; ";
  } else if (std::string d = TermiosDifference(term.termiosBefore(), *now); !d.empty()) {
    s << "termios changed: " << d;
  }
  if (!term.cursorVisible()) s << "cursor hidden; ";
  if (!term.pen().isReset()) s << "pen not reset; ";
  if (term.bracketedPaste()) s << "bracketed paste on; ";
  if (term.decMode(2026) == std::optional<bool>(true)) s << "synchronized update open; ";
  if (auto at = StrayControl(term.output())) {
    s << "control byte in the output at " << *at << ": \""
      << Printable(term.output().substr(*at > 20 ? *at - 20 : 0, 40)) << "\"; ";
  }
  return s.str();
}

// Writes the copies in batches, runs each, and counts what became of them.
Tally RunCopies(std::string_view program, const std::vector<Copy>& copies) {
  Tally tally;
  TempDir dir;
  for (std::size_t first = 0; first < copies.size(); first += kBatch) {
    const std::size_t n = std::min(kBatch, copies.size() - first);
    std::vector<std::string> paths(n);
    for (std::size_t i = 0; i < n; ++i) {
      paths[i] = dir.file("copy-" + std::to_string(first + i));
      if (!WriteCopy(paths[i], program, copies[first + i])) {
        tally.faults.push_back("cannot write " + paths[i]);
        return tally;
      }
    }
    // Every copy is written and closed before any child is started.
    std::vector<int> verdicts(n, 0);  // 1 refused, 2 started
    std::vector<std::string> faults(n);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kParallel; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < n;) {
          PipeRunResult r = RunWithoutTerminal({{paths[i]}, {}, dir.path()}, kWait);
          if (r.status == Exited(1) && r.out == kRefusal && r.err.empty()) {
            verdicts[i] = 1;
          } else if (r.status == Exited(1) && r.out.empty() && r.err.find(kNeedsTerminal) != std::string::npos) {
            verdicts[i] = 2;
            faults[i] = RunStartedCopy(paths[i], dir.path());
          } else {
            std::ostringstream s;
            if (r.status) {
              s << *r.status;
            } else {
              s << "no end";
            }
            s << ", stdout \"" << Printable(r.out) << "\", stderr \"" << Printable(r.err) << "\"";
            faults[i] = s.str();
          }
        }
      });
    }
    for (auto& w : workers) w.join();
    for (std::size_t i = 0; i < n; ++i) {
      tally.refused += verdicts[i] == 1;
      tally.started += verdicts[i] == 2;
      if (!faults[i].empty()) tally.faults.push_back(copies[first + i].label + ": " + faults[i]);
      ::unlink(paths[i].c_str());
    }
  }
  return tally;
}

std::string Faults(const Tally& t) {
  std::string out;
  for (const auto& f : t.faults) out += f + "\n";
  return out;
}

std::string Program() {
  auto program = ReadFile(VARNGEN_PATH);
  EXPECT_TRUE(program.has_value()) << VARNGEN_PATH;
  return program.value_or("");
}

TEST(CorruptedProgram, EveryCutOfTheLast100BytesIsRefusedOrStarts) {
  const std::string program = Program();
  ASSERT_GT(program.size(), 100u);
  std::vector<Copy> copies;
  for (std::size_t cut = 1; cut <= 100; ++cut) {
    copies.push_back({"cut " + std::to_string(cut) + " bytes", program.size() - cut, 0, ""});
  }
  Tally t = RunCopies(program, copies);
  EXPECT_EQ(t.faults.size(), 0u) << Faults(t);
  EXPECT_EQ(t.refused + t.started + static_cast<int>(t.faults.size()), 100);
  // Every cut loses the magic at the very end; none can pass for a whole program.
  EXPECT_EQ(t.refused, 100) << t.started << " started";
  RecordProperty("refused", t.refused);
  RecordProperty("started", t.started);
}

// A size the loader might meet in a damaged trailer.
int32_t RandomSize(std::mt19937& rng, std::size_t programSize) {
  auto any = [&] { return static_cast<int32_t>(static_cast<uint32_t>(rng())); };
  switch (rng() % 7) {
    case 0: return 0;
    case 1: return kScreenBytes;
    case 2: return static_cast<int32_t>(rng() % 8001);
    case 3: return static_cast<int32_t>(programSize - rng() % 200000);  // about the whole program
    case 4: return static_cast<int32_t>(rng() % 0x80000000u);           // any positive size
    case 5: return any() | INT32_MIN;                                    // negative
    default: return any();
  }
}

uint8_t RandomCount(std::mt19937& rng) {
  constexpr uint8_t kNotable[] = {0, 1, 2, 14, 15, 254, 255};
  if (rng() % 2 == 0) return kNotable[rng() % std::size(kNotable)];
  return static_cast<uint8_t>(rng());
}

TEST(CorruptedProgram, TrailersWithRandomSizesAndCountsAreRefusedOrStart) {
  const std::string program = Program();
  ASSERT_GT(program.size(), 4 * 255 + kCountFromEnd);
  constexpr uint32_t kSeed = 20240806;
  std::mt19937 rng(kSeed);
  std::vector<Copy> copies;
  for (int v = 0; v < 200; ++v) {
    const uint8_t count = RandomCount(rng);
    // The size list and the count byte; the magic after them stays.
    std::string patch(4 * std::size_t{count} + 1, '\0');
    patch.back() = static_cast<char>(count);
    std::ostringstream label;
    label << "seed " << kSeed << " variant " << v << ": count " << int{count} << ", sizes";
    for (int k = 0; k < count; ++k) {
      const int32_t size = RandomSize(rng, program.size());
      const auto u = static_cast<uint32_t>(size);
      for (int b = 0; b < 4; ++b) patch[4 * static_cast<std::size_t>(k) + b] = static_cast<char>(u >> (8 * b));
      if (k < 4) label << " " << size;
    }
    if (count > 4) label << " ...";
    copies.push_back({label.str(), program.size(), program.size() - kCountFromEnd - 4 * std::size_t{count},
                      std::move(patch)});
  }
  Tally t = RunCopies(program, copies);
  EXPECT_EQ(t.faults.size(), 0u) << Faults(t);
  EXPECT_EQ(t.refused + t.started + static_cast<int>(t.faults.size()), 200);
  // Both outcomes occur: a count of 255 is refused, the rest parse.
  EXPECT_GT(t.refused, 0);
  EXPECT_GT(t.started, 0);
  RecordProperty("refused", t.refused);
  RecordProperty("started", t.started);
}

}  // namespace
}  // namespace e2e
