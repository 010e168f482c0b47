// Finding and opening the program's own file at start-up: a copy installed 0711 and run by
// another user is told that access is denied, and without /proc the copy is found from the path
// it was started by. The copies run without a terminal: one that opens its file and reads the
// trailer goes on to say that it needs a terminal; one that cannot open it reports why.
//
// Another user and a hidden /proc need root: the copy runs as nobody under setpriv, and /proc is
// covered with an empty tmpfs in a mount namespace of its own. Cases that cannot run are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"

namespace e2e {
namespace {

constexpr const char* kBash = "/bin/bash";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kUnshare = "/usr/bin/unshare";
const std::vector<std::string> kAsNobody = {kSetpriv, "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};
constexpr std::string_view kNeedsTerminal = "needs an interactive terminal";

bool Installed(const char* tool) { return ::access(tool, X_OK) == 0; }

PipeRunResult RunIn(std::vector<std::string> argv, const std::string& dir) {
  PtyOptions options;
  options.argv = std::move(argv);
  options.workingDirectory = dir;
  return RunWithoutTerminal(options, kWait);
}

bool Succeeds(std::vector<std::string> argv, const std::string& dir) {
  return RunIn(std::move(argv), dir).status == Exited(0);
}

// The program's bytes as dir/varngen, executable but not readable by anyone else.
bool InstallCopy(const std::string& path) {
  auto program = ReadFile(VARNGEN_PATH);
  if (!program) return false;
  std::ofstream(path, std::ios::binary) << *program;
  return ::chmod(path.c_str(), 0711) == 0;
}

enum class Outcome { kStarts, kNotFound, kAccessDenied };

struct Case {
  const char* name;
  bool asNobody;
  bool withoutProc;
  std::string how;  // a bash command; $0 is the copy, $1 its directory
  Outcome outcome;
};

std::string Describe(const PipeRunResult& r) {
  std::ostringstream s;
  if (r.status) {
    s << *r.status;
  } else {
    s << "no end";
  }
  s << ", stdout \"" << r.out << "\", stderr \"" << r.err << "\"";
  return s.str();
}

TEST(StartUp, FindsAndOpensItsOwnFile) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::string copy = dir.file("varngen");
  ASSERT_TRUE(InstallCopy(copy));

  const bool root = ::geteuid() == 0 && Installed(kBash);
  std::vector<std::string> canReach = kAsNobody;
  canReach.insert(canReach.end(), {"/usr/bin/test", "-x", copy});
  const bool nobody = root && Installed(kSetpriv) && Succeeds(canReach, "/");
  const bool hideProc = root && !kSanitizedBuild && Installed(kUnshare) &&
                        Succeeds({kUnshare, "-m", kBash, "-c",
                                  "mount -t tmpfs none /proc && test ! -e /proc/self"},
                                 dir.path());
  if (!nobody && !hideProc) GTEST_SKIP() << "needs root, setpriv or unshare, and bash";

  std::string setpriv;
  for (const auto& a : kAsNobody) setpriv += a + " ";
  const Case cases[] = {
      {"another user, with /proc", true, false, "exec \"$0\"", Outcome::kAccessDenied},
      {"another user, without /proc", true, true, "exec " + setpriv + "\"$0\"",
       Outcome::kAccessDenied},
      {"without /proc, by its full path", false, true, "exec \"$0\"", Outcome::kStarts},
      {"without /proc, by a relative path", false, true, "cd \"$1\" && exec ./varngen",
       Outcome::kStarts},
      {"without /proc, by a name on PATH", false, true, "PATH=\"$1\" exec varngen",
       Outcome::kStarts},
      {"without /proc, by a name that is nowhere", false, true, "exec -a nowhere \"$0\"",
       Outcome::kNotFound},
  };
  std::string skipped;
  for (const Case& c : cases) {
    if ((c.asNobody && !nobody) || (c.withoutProc && !hideProc)) {
      skipped += std::string(" \"") + c.name + "\"";
      continue;
    }
    std::vector<std::string> argv;
    if (c.withoutProc) {
      const std::string script = "mount -t tmpfs none /proc && " + c.how;
      argv = {kUnshare, "-m", kBash, "-c", script, copy, dir.path()};
    } else {
      argv = kAsNobody;
      argv.insert(argv.end(), {kBash, "-c", c.how, copy, dir.path()});
    }
    PipeRunResult r = RunIn(argv, dir.path());
    switch (c.outcome) {
      case Outcome::kStarts:
        EXPECT_TRUE(r.status == Exited(1) && r.out.empty() &&
                    r.err.find(kNeedsTerminal) != std::string::npos)
            << c.name << ": " << Describe(r);
        break;
      case Outcome::kNotFound:
      case Outcome::kAccessDenied: {
        const int number = c.outcome == Outcome::kNotFound ? 2 : 5;
        const std::regex report("Runtime error 00" + std::to_string(number) +
                                " at [0-9A-F]{4}:[0-9A-F]{4}\\.\n");
        EXPECT_TRUE(r.status == Exited(number) && std::regex_match(r.out, report) && r.err.empty())
            << c.name << ": " << Describe(r);
        break;
      }
    }
  }
  if (!skipped.empty()) std::cout << "skipped:" << skipped << "\n";
}

}  // namespace
}  // namespace e2e
