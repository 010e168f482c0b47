// Visits over ssh, hosted as docs/ssh-hosting.md says: Debian's sshd on 127.0.0.1 with the page's
// configuration, its service user and the launcher, visited by the real ssh client in a
// pseudo-terminal read by libvterm. Each test has a host of its own and stops it at its end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ssh/ssh_host.h"
#include "tests/e2e/ssh/typical_visit.h"
#include "tests/e2e/ssh/visit_folder.h"
#include "tests/e2e/ssh/visitors.h"
#include "tests/support/case_name.h"
#include "tests/support/test_case.h"

namespace e2e::ssh {
namespace {

using std::chrono::seconds;

// ---- One visit ----------------------------------------------------------------------------

class WholeVisit : public ::testing::TestWithParam<Access> {};

TEST_P(WholeVisit, TheTypicalRunLeavesTheTerminalBuildsFileAloneInAFolderOfItsOwn) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  HostSettings settings;
  settings.access = GetParam();
  ASSERT_TRUE(host.Start(settings)) << host.error();
  const VisitAnswers answers = TypicalAnswers();

  // The same keys in the terminal build, meanwhile, for the file it writes.
  TempDir local;
  std::string localFailure = "not run";
  std::jthread localRun([&] {
    PtyTerminal t;
    localFailure =
        t.start({{VARNGEN_PATH}, {}, local.path()}) ? PlayWholeVisit(t, answers) : t.error();
  });
  PtyTerminal visit;
  ASSERT_TRUE(visit.start(Visitor(host.Ssh(kWithTerminal)))) << visit.error();
  EXPECT_EQ(PlayWholeVisit(visit, answers), "") << host.Log();
  localRun.join();
  ASSERT_EQ(localFailure, "");

  const std::string expected = ReadFile(local.file("jd-varn.app")).value_or("(no file)");
  EXPECT_EQ(expected, Fixture("typical-run.app"));
  const std::vector<std::string> folders = host.Folders();
  ASSERT_EQ(folders.size(), 1u);
  ExpectFolderHolds(host, folders[0], "jd-varn.app", expected);
  EXPECT_EQ(ProcessesLeft(host, kEndPatience), "");
}

INSTANTIATE_TEST_SUITE_P(Access, WholeVisit,
                         ::testing::Values(Access::kNone, Access::kPublishedKey),
                         [](const ::testing::TestParamInfo<Access>& access) {
                           return std::string(access.param == Access::kNone ? "NoAuthentication"
                                                                            : "PublishedKey");
                         });

// ---- Escape attempts ------------------------------------------------------------------------

// A command the visitor asks for, which would leave a mark in the spool had it run.
std::string Mark(const SshHost& host) { return "touch " + host.spool() + "/escaped"; }

TEST(Escapes, ACommandAskedForRunsTheVisitInstead) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  for (const std::string& command :
       {Mark(host), "sh -c '" + Mark(host) + "'", std::string("sh"), std::string("scp -t .")}) {
    SCOPED_TRACE(command);
    PtyTerminal t;
    ASSERT_TRUE(t.start(Visitor(host.Ssh(kWithTerminal, {command})))) << t.error();
    EXPECT_TRUE(t.waitFor([&] { return ShowsTitle(t); }, kWait)) << t.screenText();
    EXPECT_EQ(host.Folders().size(), 1u);
    t.send(key::kCtrlC);
    EXPECT_TRUE(t.waitExit(kWait).has_value());
    EXPECT_EQ(LeftOver(host, kEndPatience), "");
  }
}

struct NoTerminalCase {
  std::string name;
  std::vector<std::string> options;  // before the destination
  std::vector<std::string> command;  // after it
  bool told;                         // sshd passes on no standard error of a subsystem
};

TEST(Escapes, WithoutATerminalTheVisitorIsToldAndNothingRunsOrIsWritten) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  const NoTerminalCase cases[] = {
      {"ssh host true", {}, {"true"}, true},
      {"ssh -T host touch", {"-T"}, {Mark(host)}, true},
      {"ssh -T host", {"-T"}, {}, true},
      {"ssh -s host sftp", {"-s"}, {"sftp"}, false},
  };
  for (const NoTerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipeRunResult r = RunWithoutTerminal(Visitor(host.Ssh(c.options, c.command)), kWait);
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, Exited(1)) << r.out << r.err;
    if (c.told) {
      EXPECT_NE(r.err.find("needs a terminal"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    }
    EXPECT_EQ(LeftOver(host, kEndPatience), "");
  }

  // The real sftp and scp clients, the latter both by sftp and by its old protocol.
  std::ofstream(host.folder() + "/batch") << "put /etc/hostname x\n";
  std::vector<std::string> common = host.ClientOptions();
  std::vector<std::vector<std::string>> transfers = {
      {"/usr/bin/sftp", "-b", host.folder() + "/batch"}, {"/usr/bin/scp"}, {"/usr/bin/scp", "-O"}};
  for (std::vector<std::string> argv : transfers) {
    SCOPED_TRACE(argv[0] + (argv.size() > 1 ? " " + argv[1] : ""));
    const bool sftp = argv[0] == "/usr/bin/sftp";
    argv.insert(argv.end(), common.begin(), common.end());
    if (sftp) {
      argv.push_back(host.Destination());
    } else {
      argv.insert(argv.end(), {"/etc/hostname", host.Destination() + ":x"});
    }
    PipeRunResult r = RunWithoutTerminal(Visitor(argv), kWait);
    ASSERT_TRUE(r.status.has_value());
    EXPECT_NE(*r.status, Exited(0)) << r.out << r.err;
    EXPECT_EQ(LeftOver(host, kEndPatience), "");
  }
}

// A listener that the forwards would reach, had sshd let them.
struct Target {
  int fd = -1;
  int port = 0;
  Target() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(fd, 8) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~Target() { ::close(fd); }
  bool Reached() const {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }
};

bool ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (ok) {
    (void)!::write(fd, "x", 1);
    ::poll(nullptr, 0, 500);  // time for the client to try the forward
  }
  ::close(fd);
  return ok;
}

TEST(Escapes, NoForwardOfAnyKindIsOpenedAndAConnectionWithoutAVisitEnds) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  Target target;
  ASSERT_NE(target.port, 0);
  const std::string to = "127.0.0.1:" + std::to_string(target.port);

  // A port that was free a moment ago, for the listening end of a forward.
  auto freePort = [] {
    Target spare;
    return spare.port;
  };
  struct Forward {
    const char* name;
    int port;  // where the forward would listen
    std::vector<std::string> options;
    bool clientListens;  // the end that listens is the client's own, which sshd cannot stop
  };
  const int localPort = freePort();
  const int remotePort = freePort();
  const Forward forwards[] = {
      {"ssh -N -L", localPort, {"-N", "-L", std::to_string(localPort) + ":" + to}, true},
      {"ssh -N -R", remotePort, {"-N", "-R", std::to_string(remotePort) + ":" + to}, false},
  };
  for (const Forward& f : forwards) {
    SCOPED_TRACE(f.name);
    PtyTerminal t;
    ASSERT_TRUE(t.start(Visitor(host.Ssh(f.options)))) << t.error();
    // Tried while the client is connected; what comes through sshd refuses.
    bool connected = false;
    for (int i = 0; i < 50 && !connected && !t.exited(); ++i) {
      connected = ConnectTo(f.port);
      if (!connected) t.pump(milliseconds(20));
    }
    EXPECT_EQ(connected, f.clientListens)
        << (f.clientListens ? "the client's end of the forward never opened"
                            : "sshd listened for the forward");
    EXPECT_FALSE(target.Reached());
    // No session, so sshd closes the connection soon.
    EXPECT_TRUE(t.waitExit(kWait).has_value());
    EXPECT_EQ(LeftOver(host, kEndPatience), "");
  }
  {
    SCOPED_TRACE("ssh -W");
    PipeRunResult r = RunWithoutTerminal(Visitor(host.Ssh({"-W", to})), kWait);
    ASSERT_TRUE(r.status.has_value()) << "still connected";
    EXPECT_NE(*r.status, Exited(0)) << r.err;
    EXPECT_FALSE(target.Reached());
    EXPECT_EQ(LeftOver(host, kEndPatience), "");
  }
}

TEST(Escapes, OnlyTermColortermAndLangReachTheProgramAndNoneChoosesTheFolder) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  const std::string elsewhere = host.folder() + "/elsewhere";
  PtyOptions visitor = Visitor(
      host.Ssh({"-tt", "-A", "-X", "-o",
                "SetEnv=LANG=C.UTF-8 COLORTERM=truecolor LC_ALL=C LD_PRELOAD=/nonexistent.so "
                "BASH_ENV=/nonexistent ENV=/nonexistent PATH=/nonexistent "
                "VARNGEN_SPOOL=" +
                    elsewhere + " VARNGEN_VISIT_LIMIT=1",
                "-o", "SendEnv=HOME"}));
  visitor.env.emplace_back("DISPLAY", ":99");
  PtyTerminal t;
  ASSERT_TRUE(t.start(visitor)) << t.error();
  ASSERT_TRUE(t.waitFor([&] { return ShowsTitle(t); }, kWait)) << t.screenText();

  std::map<std::string, std::string> program, launcher;
  for (const ProcessInfo& p : host.VisitProcesses()) {
    if (p.name == "varngen") program = ProcessEnvironment(p.pid);
    if (p.name == "varngen-visit") launcher = ProcessEnvironment(p.pid);
  }
  const std::map<std::string, std::string> three = {
      {"COLORTERM", "truecolor"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}};
  EXPECT_EQ(program, three);
  ASSERT_FALSE(launcher.empty());
  EXPECT_EQ(launcher["VARNGEN_SPOOL"], host.spool());
  EXPECT_EQ(launcher["VARNGEN_VISIT_LIMIT"], "3600");
  for (const char* name : {"LD_PRELOAD", "BASH_ENV", "ENV", "LC_ALL", "SSH_AUTH_SOCK", "DISPLAY"}) {
    EXPECT_EQ(launcher.count(name), 0u) << name << "=" << launcher[name];
  }
  EXPECT_NE(launcher["PATH"], "/nonexistent");
  EXPECT_EQ(launcher["HOME"], host.spool());
  EXPECT_EQ(host.Folders().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));

  // Past the limit the visitor tried to set, the visit still runs.
  t.pump(milliseconds(1500));
  EXPECT_FALSE(t.exited());
  t.send(key::kCtrlC);
  EXPECT_TRUE(t.waitExit(kWait).has_value());
  EXPECT_EQ(LeftOver(host, kEndPatience), "");
}

// Initials typed, and the file they name in the visit's folder.
const TestCase<std::string> kInitials[] = {
    {"../", ".._-varn.app"},
    {"/..", "_..-varn.app"},
    {"", "-varn.app"},
};

TEST(Escapes, InitialsCannotPlaceAFileOutsideTheVisitsFolder) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  std::vector<std::string> failures(std::size(kInitials), "not run");
  {
    std::vector<std::jthread> visits;
    for (std::size_t i = 0; i < std::size(kInitials); ++i) {
      visits.emplace_back([&, i] {
        VisitAnswers answers = TypicalAnswers();
        answers.initials = kInitials[i].input;
        // Straight from the menu to the initials: the menu, Escape, the initials, Enter.
        const std::vector<VisitStep> all = TypicalVisit(answers);
        const std::vector<VisitStep> steps = {all[0], all[9], all[10], all[11]};
        PtyTerminal t;
        if (!t.start(Visitor(host.Ssh(kWithTerminal)))) {
          failures[i] = t.error();
          return;
        }
        failures[i] = PlaySteps(t, steps, steps.size());
        if (failures[i].empty() && !(t.send(key::kEnter) && t.waitExit(kWait) == Exited(0))) {
          failures[i] = "did not end with exit code 0";
        }
      });
    }
  }
  std::vector<std::string> files;
  for (const std::string& folder : host.Folders()) {
    for (const std::string& file : Entries(host.spool() + "/" + folder)) files.push_back(file);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(kInitials); ++i) {
    EXPECT_EQ(failures[i], "") << "initials " << kInitials[i].input;
    expected.push_back(kInitials[i].result);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(host.Folders().size(), std::size(kInitials));
  EXPECT_EQ(files, expected);
  // Nothing beside the spool's folders, nor beside the spool.
  for (const std::string& name : Entries(host.folder()))
    EXPECT_EQ(name.find("varn.app"), std::string::npos) << name;
  EXPECT_EQ(ProcessesLeft(host, kEndPatience), "");
}

// A visitor's terminal that claims to do nothing, or names no kind: the program's own line, as the
// page shows it, and no folder.
TEST(Escapes, ADumbOrEmptyTerminalGetsTheProgramsOwnLine) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  const std::string line =
      "varngen: needs an interactive terminal of at least 80x25 (standard input and output must "
      "be a terminal, TERM not dumb)";
  const std::string page = ReadFile(std::string(VARN_SOURCE_DIR) + "/docs/ssh-hosting.md").value_or("");
  EXPECT_NE(page.find(line), std::string::npos) << "the page does not show the line";
  for (const char* term : {"dumb", ""}) {
    SCOPED_TRACE(std::string("TERM=") + term);
    PtyOptions visitor = Visitor(host.Ssh(kWithTerminal));
    visitor.env.emplace_back("TERM", term);
    PtyTerminal t;
    ASSERT_TRUE(t.start(visitor)) << t.error();
    EXPECT_EQ(t.waitExit(kWait), Exited(1)) << t.output();
    EXPECT_NE(t.output().find(line), std::string::npos) << t.output();
    EXPECT_EQ(LeftOver(host, kEndPatience), "");
  }
}

// ---- The launcher's settings ---------------------------------------------------------------

struct SettingsCase {
  std::string name;
  std::string setEnv;  // sshd's SetEnv line after the keyword, with the page's spool path
  std::vector<std::string> logged;  // what the system log says; empty: the visit runs
};

// A setting the page does not allow refuses every visit before anything is made or run: the
// visitor reads that there is none, the administrator why in the system log. A relative root
// would be the spool root's own folder "spool", made here for it, as sshd starts in the home.
TEST(Settings, ASettingThePageDoesNotAllowStartsNoVisitAndTheLogSaysWhy) {
  SKIP_UNLESS_ROOT();
  const std::string limit = "VARNGEN_SPOOL=/var/spool/varngen VARNGEN_VISIT_LIMIT=";
  const std::string notSeconds = "is not a whole number of seconds from 1 to 86400";
  const SettingsCase cases[] = {
      {"a relative spool", "VARNGEN_SPOOL=spool VARNGEN_VISIT_LIMIT=60",
       {"VARNGEN_SPOOL=\"spool\" is not an absolute path"}},
      {"an empty spool", "VARNGEN_SPOOL= VARNGEN_VISIT_LIMIT=60",
       {"VARNGEN_SPOOL=\"\" is not an absolute path"}},
      {"a missing spool", "VARNGEN_SPOOL=/var/spool/varngen/missing VARNGEN_VISIT_LIMIT=60",
       {"no folder for the visits' locks", "No such file or directory"}},
      {"no limit", limit + "0", {"VARNGEN_VISIT_LIMIT=\"0\" " + notSeconds}},
      {"a word", limit + "abc", {"VARNGEN_VISIT_LIMIT=\"abc\" " + notSeconds}},
      {"a negative limit", limit + "-1", {"VARNGEN_VISIT_LIMIT=\"-1\" " + notSeconds}},
      {"timeout's option", limit + "--help", {"VARNGEN_VISIT_LIMIT=\"--help\" " + notSeconds}},
      {"an empty limit", limit, {"VARNGEN_VISIT_LIMIT=\"\" " + notSeconds}},
      {"a leading zero", limit + "060", {"VARNGEN_VISIT_LIMIT=\"060\" " + notSeconds}},
      {"a suffix", limit + "60s", {"VARNGEN_VISIT_LIMIT=\"60s\" " + notSeconds}},
      {"beyond a day", limit + "86401", {"VARNGEN_VISIT_LIMIT=\"86401\" " + notSeconds}},
      {"a day", limit + "86400", {}},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name + ": SetEnv " + c.setEnv);
    SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
    HostSettings settings;
    settings.launcherSettings = c.setEnv;
    settings.ownSystemLog = true;
    ASSERT_TRUE(host.Start(settings)) << host.error();
    const std::string relativeRoot = host.spool() + "/spool";
    ASSERT_TRUE(std::filesystem::create_directory(relativeRoot));
    ASSERT_EQ(::chown(relativeRoot.c_str(), host.uid(), static_cast<gid_t>(-1)), 0);

    PtyTerminal t;
    ASSERT_TRUE(t.start(Visitor(host.Ssh(kWithTerminal)))) << t.error();
    // The title shows within a second of a visit's start; a refusal ends at once.
    t.waitFor([&] { return t.exited() || ShowsTitle(t); }, kWait);
    if (c.logged.empty()) {
      EXPECT_TRUE(ShowsTitle(t)) << t.output();
      t.send(key::kCtrlC);
      EXPECT_TRUE(t.waitExit(kWait).has_value());
      EXPECT_EQ(host.systemLog().Read().find("varngen-visit"), std::string::npos)
          << host.systemLog().Read();
    } else {
      EXPECT_FALSE(ShowsTitle(t)) << "the visit started";
      if (!t.exited()) t.send(key::kCtrlC);
      EXPECT_EQ(t.waitExit(kWait), Exited(1)) << t.output();
      EXPECT_NE(t.output().find("varngen: no visit can start now, please try again later"),
                std::string::npos)
          << t.output();
      std::vector<std::string> logged = c.logged;
      logged.push_back("varngen-visit[");
      EXPECT_TRUE(host.systemLog().WaitFor(logged, std::chrono::seconds(10)))
          << "the system log holds:\n"
          << host.systemLog().Read();
    }
    EXPECT_EQ(LeftOver(host, kEndPatience, {"spool"}), "");
    EXPECT_EQ(Entries(relativeRoot), std::vector<std::string>{});
  }
}

// ---- Folders a killed launcher left ----------------------------------------------------------

// The page's command removes the folders of launchers killed outright, and nothing else: not a
// finished visit's, not one of a visit that goes on.
TEST(Spool, ThePagesCommandRemovesTheFoldersKilledLaunchersLeftAndNothingElse) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();

  // A launcher killed in its visit: the program goes on to the visitor's Ctrl-C, and the folder
  // stays.
  {
    PtyTerminal t;
    ASSERT_TRUE(t.start(Visitor(host.Ssh(kWithTerminal)))) << t.error();
    ASSERT_TRUE(t.waitFor([&] { return ShowsTitle(t); }, kWait)) << t.screenText();
    bool killed = false;
    for (const ProcessInfo& p : host.VisitProcesses()) {
      if (p.name == "varngen-visit") killed = ::kill(p.pid, SIGKILL) == 0;
    }
    ASSERT_TRUE(killed);
    t.send(key::kCtrlC);
    EXPECT_TRUE(t.waitExit(kWait).has_value());
    ASSERT_EQ(ProcessesLeft(host, kEndPatience), "");
  }
  const std::vector<std::string> killed = host.Folders();
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_EQ(Entries(host.spool() + "/" + killed[0]), std::vector<std::string>{});

  // As other visits left them last year: one killed in the middle of writing, two finished.
  const std::string killedWriting = VisitFolderOfYear(ThisYear() - 1, 0);
  const std::string finished = VisitFolderOfYear(ThisYear() - 1, 1);
  const std::string finishedHidden = VisitFolderOfYear(ThisYear() - 1, 2);
  const std::map<std::string, std::string> made = {
      {killedWriting, ".jd-varn.app.4242.0.tmp"},
      {finished, "jd-varn.app"},
      {finishedHidden, ".x-varn.app"},
  };
  for (const auto& [folder, file] : made) {
    ASSERT_TRUE(std::filesystem::create_directory(host.spool() + "/" + folder));
    std::ofstream(host.spool() + "/" + folder + "/" + file) << "x";
  }
  // All of them an hour and a half ago.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(90);
  for (const std::string& folder : host.Folders())
    std::filesystem::last_write_time(host.spool() + "/" + folder, old);

  // A visit that goes on now.
  PtyTerminal running;
  ASSERT_TRUE(running.start(Visitor(host.Ssh(kWithTerminal)))) << running.error();
  ASSERT_TRUE(running.waitFor([&] { return ShowsTitle(running); }, kWait)) << running.screenText();
  std::vector<std::string> fresh;
  for (const std::string& folder : host.Folders()) {
    if (folder != killed[0] && !made.count(folder)) fresh.push_back(folder);
  }
  ASSERT_EQ(fresh.size(), 1u);

  std::optional<std::string> stale = host.Block("stale");
  ASSERT_TRUE(stale.has_value()) << "docs/ssh-hosting.md has no block \"stale\"";
  ShellResult removed = RunShell(*stale, "/");
  EXPECT_EQ(removed.status, 0) << removed.output;
  std::vector<std::string> listed;
  std::istringstream lines(removed.output);
  for (std::string line; std::getline(lines, line);) listed.push_back(line);
  // Both sides sorted, as sets: how the launcher's folders sort among these depends on the day.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> gone = {host.spool() + "/" + killedWriting,
                                   host.spool() + "/" + killed[0]};
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(listed, gone);
  std::vector<std::string> kept = {finished, finishedHidden, fresh[0]};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(host.Folders(), kept);

  running.send(key::kCtrlC);
  EXPECT_TRUE(running.waitExit(kWait).has_value());
  kept.erase(std::find(kept.begin(), kept.end(), fresh[0]));
  EXPECT_EQ(LeftOver(host, kEndPatience, kept), "");
}

// ---- Visits that end by themselves -------------------------------------------------------

TEST(VisitEnds, AnIdleVisitEndsAtTheLauncherLimit) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  HostSettings settings;
  settings.visitLimitSeconds = 12;  // the intro takes 9 s; then the menu waits
  ASSERT_TRUE(host.Start(settings)) << host.error();
  PtyTerminal t;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.start(Visitor(host.Ssh(kWithTerminal)))) << t.error();
  ASSERT_TRUE(t.waitFor([&] { return Highlighted(t, Ansi); }, kWait)) << t.screenText();
  std::optional<ExitStatus> status = t.waitExit(kWait);
  const auto lasted = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status.has_value()) << "still running " << t.screenText();
  EXPECT_EQ(*status, Exited(124));
  EXPECT_GE(lasted, seconds(12));
  EXPECT_NE(t.output().find("the visit has reached its limit of 12 seconds"), std::string::npos)
      << t.screenText();
  EXPECT_EQ(LeftOver(host, kEndPatience), "");
}

TEST(VisitEnds, AWindowTooSmallWhoseLinkDiesLeavesNothing) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  PtyTerminal t;
  ASSERT_TRUE(t.start(Visitor(host.Ssh(kWithTerminal), 24, 79))) << t.error();
  ASSERT_TRUE(t.waitFor([&] { return !t.output().empty() && !host.Folders().empty(); }, kWait));
  t.pump(milliseconds(500));
  EXPECT_NE(t.screenText().find("needs a terminal of at least 80x25"), std::string::npos)
      << t.screenText();
  t.sendSignal(SIGSTOP);
  EXPECT_EQ(LeftOver(host, kEndPatience), "");
}

}  // namespace
}  // namespace e2e::ssh
