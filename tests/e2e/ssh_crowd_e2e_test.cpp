// Hosting against a crowd, as docs/ssh-hosting.md sets it up: the caps on visits at once, silent
// connections that must not lock anyone out, the collect step, local users' su, several hosts
// behind HAProxy, and fifty visits at once, whole or cut off. Debian's sshd on loopback, visited
// by the real ssh client.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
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
#include "tests/support/tools.h"

namespace e2e::ssh {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Straight from the menu to the file: Escape, the initials, Enter; the file is written then and
// the visit waits on the screen that says where to send it.
std::vector<VisitStep> ToTheFile(const std::string& initials) {
  VisitAnswers answers = TypicalAnswers();
  answers.initials = initials;
  const std::vector<VisitStep> all = TypicalVisit(answers);
  return {all[0], all[9], all[10], all[11]};
}

// ---- Caps on visits at once ----------------------------------------------------------------

// A visit that has begun (its title shows) or was turned away (it ended); what it read.
struct Attempt {
  std::unique_ptr<PtyTerminal> t = std::make_unique<PtyTerminal>();
  bool started = false;
};

// Meanwhile the visits that go on are read, so that their clients answer sshd's keep-alives, and
// so is the system log, whose socket would otherwise fill and hold sshd up.
Attempt Visit(SshHost& host, const std::string& from, std::vector<Attempt>& others) {
  Attempt a;
  if (!a.t->start(Visitor(host.Ssh(From(from))))) return a;
  a.t->waitFor(
      [&] {
        host.systemLog().Read();
        for (Attempt& o : others) o.t->pump(milliseconds(0));
        return a.t->exited() || ShowsTitle(*a.t);
      },
      kWait);
  a.started = ShowsTitle(*a.t) && !a.t->exited();
  return a;
}

TEST(Caps, VisitsAtOnceAreCappedInAllAndPerAddressAndTheTurnedAwayAreTold) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  HostSettings settings;
  settings.launcherSettings =
      "VARNGEN_SPOOL=/var/spool/varngen VARNGEN_MAX_VISITS=3 VARNGEN_MAX_PER_SOURCE=2";
  settings.ownSystemLog = true;
  ASSERT_TRUE(host.Start(settings)) << host.error();

  const std::string perSource =
      "varngen: you have as many visits open as one address may; end one, then try again";
  const std::string all = "varngen: all places for visits are taken, please try again in a few minutes";
  std::vector<Attempt> running;
  for (int i = 0; i < 2; ++i) {
    running.push_back(Visit(host, "127.0.0.1", running));
    ASSERT_TRUE(running.back().started) << running.back().t->output() << host.Log();
  }
  // A third from the same address; then one from elsewhere takes the last place, and a fourth
  // address finds none.
  Attempt third = Visit(host, "127.0.0.1", running);
  EXPECT_FALSE(third.started);
  EXPECT_EQ(third.t->waitExit(kWait), Exited(1));
  EXPECT_NE(third.t->output().find(perSource), std::string::npos) << third.t->output();
  running.push_back(Visit(host, "127.0.0.2", running));
  ASSERT_TRUE(running.back().started) << running.back().t->output();
  Attempt full = Visit(host, "127.0.0.3", running);
  EXPECT_FALSE(full.started);
  EXPECT_EQ(full.t->waitExit(kWait), Exited(1));
  EXPECT_NE(full.t->output().find(all), std::string::npos) << full.t->output();
  EXPECT_EQ(host.Folders().size(), 3u) << "the turned away made folders";
  EXPECT_TRUE(host.systemLog().WaitFor(
      {"a visit from 127.0.0.1 turned away: 2 from there run already (VARNGEN_MAX_PER_SOURCE)",
       "a visit from 127.0.0.3 turned away: 3 visits run already (VARNGEN_MAX_VISITS)"},
      seconds(10)))
      << host.systemLog().Read();

  // A launcher killed outright keeps no place once its program has gone; a visit ended with
  // Ctrl-C gives its place back. Then the first address may visit again.
  for (const ProcessInfo& p : host.VisitProcesses()) {
    if (p.name == "varngen-visit") {
      ::kill(p.pid, SIGKILL);
      break;
    }
  }
  for (Attempt& a : running) {
    a.t->send(key::kCtrlC);
    EXPECT_TRUE(a.t->waitExit(kWait).has_value());
  }
  ASSERT_TRUE(NoProcessesLeft(host));
  running.clear();
  for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.3"}) {
    running.push_back(Visit(host, from, running));
    EXPECT_TRUE(running.back().started) << from << ": " << running.back().t->output();
  }
  for (Attempt& a : running) {
    a.t->send(key::kCtrlC);
    a.t->waitExit(kWait);
  }
  EXPECT_TRUE(NoProcessesLeft(host));
}

// ---- Silent connections --------------------------------------------------------------------

int ConnectFrom(const std::string& from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the server has closed the connection (what it sent before is read and dropped).
bool ClosedByServer(int fd) {
  char buffer[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return n == 0 || errno != EAGAIN;
  }
}

TEST(SilentConnections, ThoseOfOneAddressLockNobodyElseOut) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();

  // The greeting names OpenSSH alone.
  {
    int fd = ConnectFrom("127.0.0.3", host.port());
    ASSERT_GE(fd, 0);
    std::string banner;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (banner.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 &&
           ::recv(fd, &c, 1, 0) == 1)
      banner += c;
    ::close(fd);
    EXPECT_EQ(banner.rfind("SSH-2.0-OpenSSH_", 0), 0u) << banner;
    EXPECT_EQ(banner.find("Debian"), std::string::npos) << banner;
  }

  std::vector<int> silent;
  for (int i = 0; i < 250; ++i) {
    int fd = ConnectFrom("127.0.0.2", host.port());
    if (fd >= 0) silent.push_back(fd);
  }
  ASSERT_EQ(silent.size(), 250u);
  // sshd closes those beyond the address's ten at once, and keeps ten for its grace time.
  int closed = 0;
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (closed < 240 && std::chrono::steady_clock::now() < deadline) {
    closed = 0;
    for (int fd : silent) closed += ClosedByServer(fd) ? 1 : 0;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(closed, 240);

  // Thirty logins from another address, one after the other, while the silent ones are held:
  // each reaches the launcher, which says it needs a terminal.
  int loggedIn = 0;
  std::string failures;
  for (int i = 0; i < 30; ++i) {
    PipeRunResult r = RunWithoutTerminal(Visitor(host.Ssh({"-T"})), kWait);
    if (r.status == Exited(1) && r.err.find("needs a terminal") != std::string::npos) {
      ++loggedIn;
    } else {
      failures += r.err + "\n";
    }
  }
  EXPECT_EQ(loggedIn, 30) << failures;
  for (int fd : silent) ::close(fd);
  EXPECT_TRUE(NoProcessesLeft(host));
}

// ---- The collect step ----------------------------------------------------------------------

TEST(Collect, OnlyFinishedVisitsAreMovedAndTheTargetIsMade) {
  SKIP_UNLESS_ROOT();
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  std::optional<std::string> collect = host.Block("collect-move");
  ASSERT_TRUE(collect.has_value()) << "docs/ssh-hosting.md has no block \"collect-move\"";
  const std::string target = host.folder() + "/read";

  // A finished visit; one that has written its file and still shows the last screen; one at the
  // title; a finished visit of another year, and a killed launcher's folder with no file.
  PtyTerminal finished, written, atTitle;
  ASSERT_TRUE(finished.start(Visitor(host.Ssh(From("127.0.0.1"))))) << finished.error();
  ASSERT_EQ(PlaySteps(finished, ToTheFile("aa"), 4), "");
  ASSERT_TRUE(finished.send(key::kEnter));
  ASSERT_EQ(finished.waitExit(kWait), Exited(0));
  ASSERT_TRUE(written.start(Visitor(host.Ssh(From("127.0.0.1"))))) << written.error();
  ASSERT_EQ(PlaySteps(written, ToTheFile("bb"), 4), "");
  ASSERT_TRUE(atTitle.start(Visitor(host.Ssh(From("127.0.0.1"))))) << atTitle.error();
  ASSERT_TRUE(atTitle.waitFor([&] { return ShowsTitle(atTitle); }, kWait));
  const std::string nextYear = VisitFolderOfYear(ThisYear() + 1);
  const std::string leftover = VisitFolderOfYear(ThisYear() - 1);
  for (const std::string& name : {nextYear, leftover}) {
    ASSERT_TRUE(std::filesystem::create_directory(host.spool() + "/" + name));
  }
  std::ofstream(host.spool() + "/" + nextYear + "/cc-varn.app") << "x";

  std::map<std::string, std::string> folderOf;  // file or "" : folder
  for (const std::string& folder : host.Folders()) {
    const std::vector<std::string> files = Entries(host.spool() + "/" + folder);
    folderOf[files.empty() ? "" : files[0]] = folder;
  }
  ASSERT_EQ(folderOf.size(), 4u);  // the two without a file share ""
  ShellResult first = RunShell(*collect, "/");
  EXPECT_EQ(first.status, 0) << first.output;
  // Both sorted, as sets: which of the two comes first depends on the day.
  std::vector<std::string> moved = {target + "/" + folderOf["aa-varn.app"],
                                    target + "/" + nextYear};
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(LinesOf(first.output), moved);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(Entries(target + "/" + folderOf["aa-varn.app"]),
            std::vector<std::string>{"aa-varn.app"});
  std::vector<std::string> staying = host.Folders();
  EXPECT_EQ(staying.size(), 3u);
  EXPECT_TRUE(std::count(staying.begin(), staying.end(), folderOf["bb-varn.app"]));
  EXPECT_TRUE(std::count(staying.begin(), staying.end(), leftover));

  // The visit that goes on ends as it would have; the next run takes it, and the lock files stay.
  ASSERT_TRUE(written.send(key::kEnter));
  EXPECT_EQ(written.waitExit(kWait), Exited(0));
  // Its lock goes with its last process, a moment after the client has ended.
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  ShellResult second = RunShell(*collect, "/");
  while (second.output.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(100));
    second = RunShell(*collect, "/");
  }
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(LinesOf(second.output),
            std::vector<std::string>{target + "/" + folderOf["bb-varn.app"]});
  EXPECT_EQ(Entries(target + "/" + folderOf["bb-varn.app"]),
            std::vector<std::string>{"bb-varn.app"});
  EXPECT_FALSE(host.LockFiles().empty());

  atTitle.send(key::kCtrlC);
  EXPECT_TRUE(atTitle.waitExit(kWait).has_value());
  EXPECT_TRUE(NoProcessesLeft(host));
  EXPECT_EQ(host.Folders(), std::vector<std::string>{leftover});
}

// ---- Local users ---------------------------------------------------------------------------

// A local user's `su` to the service user with settings of their own in the environment, with
// /etc/pam.d/su as given (in a mount namespace of this test's, so the machine's stays).
ShellResult LocalSu(const SshHost& host, const std::string& local, const std::string& pamSu,
                    const std::string& evil) {
  return RunShell(
      "unshare --mount --propagation private sh -ec 'mount --bind \"$1\" /etc/pam.d/su; "
      "exec runuser -u \"$2\" -- env VARNGEN_SPOOL=\"$3\" VARNGEN_VISIT_LIMIT=2 su \"$4\" -c id "
      "</dev/null' sh " +
          pamSu + " " + local + " " + evil + " " + host.user(),
      host.folder());
}

TEST(LocalUsers, ThePagesSetupRefusesSuToTheServiceUser) {
  SKIP_UNLESS_ROOT();
  for (const char* tool : {"/usr/bin/unshare", "/usr/sbin/runuser", "/usr/bin/su"}) {
    if (access(tool, X_OK) != 0) GTEST_FAIL() << "needs " << tool;
  }
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  const std::string local = host.user() + "-local";
  ASSERT_EQ(RunShell("useradd --no-create-home --shell /bin/sh " + local, "/").status, 0);
  struct RemoveUser {
    std::string name;
    ~RemoveUser() { RunShell("userdel --force " + name, "/"); }
  } removeUser{local};
  const std::string evil = host.folder() + "/evilspool";
  ASSERT_TRUE(std::filesystem::create_directory(evil));
  ::chmod(evil.c_str(), 0777);

  // Debian's own su: the launcher runs, with the caller's settings (here it ends at once, as
  // there is no terminal).
  const std::string original = host.folder() + "/su.original";
  std::filesystem::copy_file("/etc/pam.d/su", original);
  ShellResult before = LocalSu(host, local, original, evil);
  EXPECT_NE(before.output.find("needs a terminal"), std::string::npos)
      << "su did not reach the launcher: " << before.output;

  // With the page's line.
  const std::string changed = host.folder() + "/su";
  std::filesystem::copy_file("/etc/pam.d/su", changed);
  std::optional<std::string> block = host.Block("no-su");
  ASSERT_TRUE(block.has_value()) << "docs/ssh-hosting.md has no block \"no-su\"";
  Replace(*block, "/etc/pam.d/su", changed, false);
  ShellResult setup = RunShell(*block, "/");
  ASSERT_EQ(setup.status, 0) << setup.output;
  ShellResult again = RunShell(*block, "/");  // a second run adds nothing
  ASSERT_EQ(again.status, 0) << again.output;
  const std::string text = ReadFile(changed).value_or("");
  EXPECT_EQ(text.find("pam_succeed_if"), text.rfind("pam_succeed_if")) << text;
  EXPECT_LT(text.find("pam_rootok"), text.find("pam_succeed_if")) << text;

  ShellResult after = LocalSu(host, local, changed, evil);
  EXPECT_NE(after.status, 0);
  EXPECT_NE(after.output.find("Authentication failure"), std::string::npos) << after.output;
  EXPECT_EQ(after.output.find("needs a terminal"), std::string::npos) << after.output;
  EXPECT_EQ(Entries(evil), std::vector<std::string>{});
  // Root still may.
  ShellResult root = RunShell("unshare --mount --propagation private sh -ec 'mount --bind \"$1\" "
                              "/etc/pam.d/su; su \"$2\" -c id </dev/null' sh " +
                                  changed + " " + host.user(),
                              host.folder());
  EXPECT_NE(root.output.find("needs a terminal"), std::string::npos) << root.output;
}

// ---- Several hosts behind HAProxy ----------------------------------------------------------

constexpr const char* kHaproxy = "/usr/sbin/haproxy";

class Haproxy {
 public:
  ~Haproxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  // Starts it on the configuration; false with why when it does not listen on port.
  bool Start(const std::string& config, int port, std::string& why) {
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = ::open("/dev/null", O_RDWR);
      int out = ::open((config + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(kHaproxy, kHaproxy, "-db", "-f", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      int fd = ConnectFrom("127.0.0.1", port);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    why = "haproxy did not listen:\n" + ReadFile(config + ".log").value_or("");
    return false;
  }

 private:
  pid_t pid_ = -1;
};

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

TEST(Balancer, FiftyVisitsThroughHaproxyLandOnceEachAndAreCollectedInOnePlace) {
  SKIP_UNLESS_ROOT();
  // Fifty sanitized programs at once measure the sanitizers' load; the plain build runs it.
  if (kSanitizedBuild) GTEST_SKIP() << "the crowd runs in the plain build";
  if (access(kHaproxy, X_OK) != 0) {
    SKIP_OR_FAIL_UNDER_CI("needs haproxy (scripts/bootstrap installs it)", "needs haproxy (apt-get install haproxy)");
  }
  HostSettings first;
  first.listenAddress = "127.0.0.2";
  first.behindBalancer = true;
  SshHost one(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(one.Start(first)) << one.error();
  HostSettings second = first;
  second.listenAddress = "127.0.0.3";
  second.sameServiceAs = &one;
  SshHost two(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(two.Start(second)) << two.error();

  std::optional<std::string> config = one.Block("haproxy");
  ASSERT_TRUE(config.has_value()) << "docs/ssh-hosting.md has no block \"haproxy\"";
  const int port = FreeLoopbackPort();
  ASSERT_EQ(Replace(*config, "bind :22", "bind 127.0.0.1:" + std::to_string(port), false), 1);
  ASSERT_EQ(Replace(*config, "host1.varnoleth.example:22",
                    "127.0.0.2:" + std::to_string(one.port()), false),
            1);
  ASSERT_EQ(Replace(*config, "host2.varnoleth.example:22",
                    "127.0.0.3:" + std::to_string(two.port()), false),
            1);
  const std::string path = one.folder() + "/haproxy.cfg";
  std::ofstream(path) << *config;
  ShellResult check = RunShell(std::string(kHaproxy) + " -c -q -f " + path, "/");
  ASSERT_EQ(check.status, 0) << check.output << *config;
  Haproxy balancer;
  std::string why;
  ASSERT_TRUE(balancer.Start(path, port, why)) << why;
  // The visitors know one host key, at the balancer's address.
  ASSERT_TRUE(one.AddKnownHost("127.0.0.1", port));

  constexpr int kVisits = 50;
  std::vector<std::string> failures(kVisits, "not run");
  {
    std::vector<std::jthread> visits;
    for (int i = 0; i < kVisits; ++i) {
      visits.emplace_back([&, i] {
        PtyTerminal t;
        const std::string from = "127.0.1." + std::to_string(i + 1);
        if (!t.start(Visitor(one.SshTo("127.0.0.1", port, From(from))))) {
          failures[i] = t.error();
          return;
        }
        const std::string initials = "v" + std::to_string(i / 10) + std::to_string(i % 10);
        failures[i] = PlaySteps(t, ToTheFile(initials), 4);
        if (failures[i].empty() && !(t.send(key::kEnter) && t.waitExit(kWait) == Exited(0)))
          failures[i] = "did not end with exit code 0:\n" + t.screenText();
      });
    }
  }
  for (int i = 0; i < kVisits; ++i) EXPECT_EQ(failures[i], "") << "visit " << i;

  // Every file in exactly one spool, and both hosts took visits.
  std::map<std::string, int> seen;
  std::map<const SshHost*, int> perHost;
  for (const SshHost* host : {&one, &two}) {
    for (const std::string& folder : host->Folders()) {
      for (const std::string& file : Entries(host->spool() + "/" + folder)) {
        ++seen[file];
        ++perHost[host];
      }
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kVisits));
  for (const auto& [file, times] : seen) EXPECT_EQ(times, 1) << file;
  EXPECT_GT(perHost[&one], 0);
  EXPECT_GT(perHost[&two], 0);

  // The collect step of each host into one place gathers all fifty.
  const std::string target = one.folder() + "/all";
  std::size_t collected = 0;
  for (const SshHost* host : {&one, &two}) {
    ShellResult r = RunShell(host->collector() + " " + host->spool() + " " + target, "/");
    EXPECT_EQ(r.status, 0) << r.output;
    collected += LinesOf(r.output).size();
  }
  EXPECT_EQ(collected, static_cast<std::size_t>(kVisits));
  std::set<std::string> files;
  for (const std::string& folder : Entries(target)) {
    for (const std::string& file : Entries(target + "/" + folder)) files.insert(file);
  }
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kVisits));
  EXPECT_TRUE(NoProcessesLeft(one));
  EXPECT_TRUE(NoProcessesLeft(two));
}

// ---- Many visits ----------------------------------------------------------------------------

constexpr int kCrowd = 50;

// Visitor n of a crowd, from a loopback address of its own, as a crowd comes: the page's caps per
// address let ten visits and ten logins at once through from each.
std::vector<std::string> CrowdMember(int n) { return From("127.0.2." + std::to_string(n + 1)); }

// How a visit is cut off.
enum class Cut { kClientKilled, kWindowClosed, kLinkDead, kCtrlC };
constexpr Cut kCuts[] = {Cut::kClientKilled, Cut::kWindowClosed, Cut::kLinkDead, Cut::kCtrlC};

const char* NameOf(Cut cut) {
  switch (cut) {
    case Cut::kClientKilled:
      return "client killed";
    case Cut::kWindowClosed:
      return "window closed";
    case Cut::kLinkDead:
      return "link dead (client stopped)";
    case Cut::kCtrlC:
      return "Ctrl-C";
  }
  return "";
}

// Fifty whole visits at once, each with answers of its own: fifty folders, each with its file.
void FiftyWholeVisits(const SshHost& host) {
  std::vector<std::string> failures(kCrowd, "not run");
  {
    std::vector<std::jthread> visits;
    for (int i = 0; i < kCrowd; ++i) {
      visits.emplace_back([&, i] {
        PtyTerminal t;
        failures[i] = t.start(Visitor(host.Ssh(CrowdMember(i))))
                          ? PlayWholeVisit(t, NumberedAnswers(i))
                          : t.error();
      });
    }
  }
  for (int i = 0; i < kCrowd; ++i) EXPECT_EQ(failures[i], "") << "visit " << i;
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "sshd's log:\n" << host.Log();

  // Each visit's file by its initials, in a folder of its own.
  std::map<std::string, std::string> folderOf;
  for (const std::string& folder : host.Folders()) {
    for (const std::string& file : Entries(host.spool() + "/" + folder)) folderOf[file] = folder;
  }
  EXPECT_EQ(host.Folders().size(), static_cast<std::size_t>(kCrowd));
  std::vector<std::string> files;
  for (int i = 0; i < kCrowd; ++i) {
    const VisitAnswers answers = NumberedAnswers(i);
    const std::string file = answers.initials + "-varn.app";
    auto it = folderOf.find(file);
    if (it == folderOf.end()) {
      ADD_FAILURE() << "no folder holds " << file;
      continue;
    }
    ExpectFolderHolds(host, it->second, file, ExpectedFile(answers));
    files.push_back(host.spool() + "/" + it->second + "/" + file);
  }

  // The page's command lists them all, oldest first (the folders sort by time).
  std::sort(files.begin(), files.end());
  std::string listing;
  for (const std::string& f : files) listing += f + "\n";
  std::optional<std::string> collect = host.Block("collect");
  ASSERT_TRUE(collect.has_value());
  ShellResult listed = RunShell(*collect, "/");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.output, listing);
}

// Fifty visits at once, each cut off at a random point: each gets as far as a step before the
// initials are taken, then on for a moment into the fade or pause that follows. Afterwards the
// spool holds the folders `kept` alone.
void FiftyVisitsCutOff(const SshHost& host, const std::vector<std::string>& kept,
                       std::mt19937& random) {
  struct Plan {
    std::size_t steps;
    milliseconds more;
    Cut cut;
  };
  const std::size_t lastStep = TypicalVisit(NumberedAnswers(0)).size() - 1;  // the initials' Enter
  std::vector<Plan> plans;
  for (int i = 0; i < kCrowd; ++i) {
    plans.push_back({std::uniform_int_distribution<std::size_t>(0, lastStep)(random),
                     milliseconds(std::uniform_int_distribution<int>(0, 2000)(random)),
                     kCuts[i % 4]});
  }
  // The stopped clients stay stopped until the end: sshd alone finds their links dead.
  std::vector<std::unique_ptr<PtyTerminal>> visitors;
  for (int i = 0; i < kCrowd; ++i) visitors.push_back(std::make_unique<PtyTerminal>());
  std::vector<std::string> failures(kCrowd, "not run");
  {
    std::vector<std::jthread> visits;
    for (int i = 0; i < kCrowd; ++i) {
      visits.emplace_back([&, i] {
        PtyTerminal& t = *visitors[i];
        const Plan& plan = plans[i];
        if (!t.start(Visitor(host.Ssh(CrowdMember(i))))) {
          failures[i] = t.error();
          return;
        }
        // At the least the visit has begun: the program's first frame.
        if (!t.waitFor([&] { return !t.output().empty(); }, kWait)) {
          failures[i] = "no first frame";
          return;
        }
        failures[i] = PlaySteps(t, TypicalVisit(NumberedAnswers(i)), plan.steps);
        t.pump(plan.more);
        switch (plan.cut) {
          case Cut::kClientKilled:
            t.sendSignal(SIGKILL);
            break;
          case Cut::kWindowClosed:
            t.hangUp();
            break;
          case Cut::kLinkDead:
            t.sendSignal(SIGSTOP);
            break;
          case Cut::kCtrlC:
            t.send(key::kCtrlC);
            t.waitExit(kWait);
            break;
        }
      });
    }
  }
  for (int i = 0; i < kCrowd; ++i) {
    EXPECT_EQ(failures[i], "") << "visit " << i << ", to be cut off by " << NameOf(plans[i].cut)
                               << " after " << plans[i].steps << " steps";
  }
  EXPECT_EQ(LeftOver(host, kEndPatience, kept), "");
}

// One after the other, so that the machine carries fifty visits at a time, not a hundred.
TEST(Crowd, ManyVisitsAtOnce) {
  SKIP_UNLESS_ROOT();
  // Fifty sanitized programs at once measure the sanitizers' load, not the visits; the plain
  // build runs the crowd.
  if (kSanitizedBuild) GTEST_SKIP() << "the crowd runs in the plain build";
  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  ASSERT_TRUE(host.Start()) << host.error();
  ASSERT_NO_FATAL_FAILURE(FiftyWholeVisits(host));
  ASSERT_EQ(ProcessesLeft(host, kEndPatience), "");

  const std::vector<std::string> kept = host.Folders();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  FiftyVisitsCutOff(host, kept, random);
}

}  // namespace
}  // namespace e2e::ssh
