// A throw-away ssh host for visits, set up as docs/ssh-hosting.md says: its own service user,
// spool and launcher, and Debian's sshd with the page's configuration on a free port of
// 127.0.0.1. Stop(), also run by the destructor, ends sshd and every process of a visit and
// removes the user, so nothing stays behind when a test fails.
//
// Needs root (sshd, useradd); CanHost() says why not.
#pragma once

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ssh/hosting_doc.h"
#include "tests/e2e/ssh/processes.h"
#include "tests/e2e/ssh/system_log.h"

namespace e2e::ssh {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSsh = "/usr/bin/ssh";
// Every service user of these tests is named so, with the pid of the test that made it: one left
// by a test that was killed is found and removed by the next.
constexpr std::string_view kUserPrefix = "varnvisit";

enum class Access { kNone, kPublishedKey };

class SshHost;

struct HostSettings {
  Access access = Access::kNone;
  int visitLimitSeconds = 0;  // 0: the page's
  std::string cpus;  // where sshd and every visit run, as taskset takes them; empty: anywhere
  // The launcher's settings, as sshd's SetEnv takes them, in place of the page's; empty: the page's.
  std::string launcherSettings;
  // sshd and its visits write the system log to systemLog() rather than this machine's.
  bool ownSystemLog = false;
  // Where sshd listens, a loopback address.
  std::string listenAddress = "127.0.0.1";
  // Another host of the same service, as behind a balancer: its user and host key, a spool of
  // this host's own. It must outlive this one.
  const SshHost* sameServiceAs = nullptr;
  // Behind a balancer, as the page says: every connection comes from its address, which counts
  // per address instead.
  bool behindBalancer = false;
};

// Empty when this process can run sshd and make users; else why not.
inline std::string CanHost() {
  if (geteuid() != 0) return "needs root, for sshd and a service user of its own";
  for (const char* tool : {kSshd, kSsh, "/usr/sbin/useradd", "/usr/bin/ssh-keygen"}) {
    if (access(tool, X_OK) != 0)
      return std::string("needs ") + tool + " (scripts/bootstrap installs it)";
  }
  return "";
}

struct ShellResult {
  int status = -1;     // the exit code; -1 when killed or not run
  std::string output;  // standard output, then standard error
};

inline ShellResult RunShell(const std::string& script, const std::string& dir) {
  PtyOptions options;
  options.argv = {"/bin/sh", "-ec", script};
  options.workingDirectory = dir;
  PipeRunResult r = RunWithoutTerminal(options, std::chrono::seconds(60));
  return {r.status && r.status->exited ? r.status->code : -1, r.out + r.err};
}

class SshHost {
 public:
  SshHost(std::string sourceDir, std::string program)
      : sourceDir_(std::move(sourceDir)), program_(std::move(program)) {}
  ~SshHost() { Stop(); }
  SshHost(const SshHost&) = delete;
  SshHost& operator=(const SshHost&) = delete;

  // False with error() set when any step fails; Stop() then undoes the steps that were taken.
  bool Start(const HostSettings& settings = {}) {
    settings_ = settings;
    RemoveStaleUsers();
    return Lay() && MakeUser() && Configure() && Launch();
  }
  const std::string& error() const { return error_; }

  const std::string& user() const { return user_; }
  uid_t uid() const { return uid_; }
  const std::string& spool() const { return spool_; }
  const std::string& folder() const { return dir_.path(); }
  pid_t sshd() const { return sshd_; }
  int port() const { return port_; }
  const std::string& listenAddress() const { return settings_.listenAddress; }
  // The test's copy of tools/visit/varngen-collect.
  const std::string& collector() const { return collector_; }

  // What ssh, scp and sftp all take to reach the host: the user's own key, the host's key,
  // nothing from this machine's configuration.
  std::vector<std::string> ClientOptions(int port = 0) const {
    std::vector<std::string> o = {"-F", "/dev/null",
                                  "-o", "Port=" + std::to_string(port ? port : port_),
                                  "-o", "BatchMode=yes",
                                  "-o", "LogLevel=ERROR",
                                  "-o", "ConnectTimeout=30",
                                  "-o", "StrictHostKeyChecking=yes",
                                  "-o", "UserKnownHostsFile=" + dir_.file("known_hosts"),
                                  "-o", "GlobalKnownHostsFile=/dev/null",
                                  "-o", "IdentitiesOnly=yes",
                                  "-o", "IdentityAgent=none",
                                  "-o", "ControlPath=none"};
    if (settings_.access == Access::kPublishedKey) {
      o.insert(o.end(), {"-o", "IdentityFile=" + dir_.file("varngen-visitor")});
    }
    return o;
  }
  std::string Destination() const { return user_ + "@" + settings_.listenAddress; }

  // ssh's argv: `options` before the destination, `command` after it. Without an escape
  // character, so no answer typed can reach ssh itself.
  std::vector<std::string> Ssh(const std::vector<std::string>& options,
                               const std::vector<std::string>& command = {}) const {
    return SshTo(settings_.listenAddress, port_, options, command);
  }

  // The same to another address and port that reaches this host (a balancer in front of it),
  // which ssh then knows by this host's key.
  std::vector<std::string> SshTo(const std::string& address, int port,
                                 const std::vector<std::string>& options,
                                 const std::vector<std::string>& command = {}) const {
    std::vector<std::string> argv = {kSsh};
    std::vector<std::string> common = ClientOptions(port);
    argv.insert(argv.end(), common.begin(), common.end());
    argv.insert(argv.end(), {"-e", "none"});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(user_ + "@" + address);
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  // Makes ssh know this host's key at another address and port too.
  bool AddKnownHost(const std::string& address, int port) {
    return WriteKnownHost(address, port, std::ios::app);
  }

  // Every process of a visit that still runs: those of the service user, and sshd's own for each
  // connection. Not those that have ended: whoever inherited them reaps them when it will.
  std::vector<ProcessInfo> VisitProcesses() const {
    std::vector<ProcessInfo> found;
    for (const ProcessInfo& p : AllProcesses()) {
      if (p.state == 'Z') continue;
      if ((uid_ != 0 && p.uid == uid_) || (sshd_ > 0 && p.parent == sshd_)) found.push_back(p);
    }
    return found;
  }

  std::vector<std::string> Folders() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(spool_, ec)) {
      // The launcher's locks, beside the visits' folders.
      if (e.path().filename() != ".locks") names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The files under the spool's lock folder.
  std::vector<std::string> LockFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(spool_ + "/.locks", ec))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The page's block with this host's user and paths in it.
  std::optional<std::string> Block(std::string_view name) const {
    std::optional<std::string> block = DocBlock(doc_, name);
    if (!block) return std::nullopt;
    Replace(*block, "/usr/libexec/varngen/varngen-visit", launcher_, false);
    Replace(*block, "/usr/libexec/varngen/varngen-collect", collector_, false);
    Replace(*block, "/srv/varngen/read", dir_.file("read"), false);
    Replace(*block, "/var/spool/varngen", spool_, false);
    Replace(*block, "/etc/ssh/varngen-visitor.pub", dir_.file("authorized-visitor.pub"), false);
    Replace(*block, "apply", user_, true);
    return block;
  }

  // What sshd and its visits wrote to the system log, with ownSystemLog.
  SystemLog& systemLog() { return systemLog_; }

  std::string Log() const {
    std::string log = ReadFile(dir_.file("sshd.log")).value_or("");
    return log.size() > 4000 ? "..." + log.substr(log.size() - 4000) : log;
  }

  void Stop() {
    if (sshd_ > 0) {
      EndVisits();
      ::kill(sshd_, SIGTERM);
      int st = 0;
      while (::waitpid(sshd_, &st, 0) < 0 && errno == EINTR) {
      }
      sshd_ = -1;
    }
    EndVisits();
    if (!user_.empty() && uid_ != 0 && !settings_.sameServiceAs) {
      RunShell("userdel --force " + user_, "/");
      uid_ = 0;
    }
    user_.clear();
  }

 private:
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // The installed layout in the test's folder: PREFIX/libexec/varngen/varngen-visit beside
  // PREFIX/bin/varngen, copied so that the service user may run them wherever the build is.
  bool Lay() {
    namespace fs = std::filesystem;
    doc_ = HostingDoc(sourceDir_).value_or("");
    if (doc_.empty()) return Fail("cannot read docs/ssh-hosting.md under " + sourceDir_);
    std::error_code ec;
    fs::permissions(dir_.path(), fs::perms(0755), ec);
    for (fs::path p = dir_.path(); p != p.root_path(); p = p.parent_path()) {
      struct stat st;
      if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
        return Fail(p.string() + " may not be entered by other users; set TMPDIR elsewhere");
      }
    }
    const fs::path prefix = dir_.file("prefix");
    fs::create_directories(prefix / "libexec/varngen", ec);
    fs::create_directories(prefix / "bin", ec);
    launcher_ = prefix / "libexec/varngen/varngen-visit";
    collector_ = prefix / "libexec/varngen/varngen-collect";
    spool_ = dir_.file("spool");
    const auto copy = fs::copy_options::overwrite_existing;
    if (!fs::copy_file(sourceDir_ + "/tools/visit/varngen-visit", launcher_, copy, ec) ||
        !fs::copy_file(sourceDir_ + "/tools/visit/varngen-collect", collector_, copy, ec) ||
        !fs::copy_file(program_, prefix / "bin/varngen", copy, ec)) {
      return Fail("cannot copy the launcher and the program: " + ec.message());
    }
    fs::permissions(launcher_, fs::perms(0755), ec);
    fs::permissions(collector_, fs::perms(0755), ec);
    fs::permissions(prefix / "bin/varngen", fs::perms(0755), ec);
    return true;
  }

  bool RunBlock(std::string_view name) {
    std::optional<std::string> block = Block(name);
    if (!block) return Fail("docs/ssh-hosting.md has no block \"" + std::string(name) + "\"");
    ShellResult r = RunShell(*block, dir_.path());
    if (r.status != 0)
      return Fail("the block \"" + std::string(name) + "\" failed:\n" + *block + "\n" + r.output);
    return true;
  }

  bool MakeUser() {
    if (const SshHost* other = settings_.sameServiceAs) {
      // The user is the other host's; the spool, as the block "user" makes it, this host's.
      user_ = other->user_;
      uid_ = other->uid_;
      if (::mkdir(spool_.c_str(), 0700) != 0 || ::chown(spool_.c_str(), uid_, uid_) != 0)
        return Fail("no spool " + spool_ + ": " + std::strerror(errno));
      return true;
    }
    static std::atomic<int> count{0};
    user_ = std::string(kUserPrefix) + std::to_string(getpid()) + "-" + std::to_string(count++);
    if (!RunBlock("user")) return false;
    struct passwd* pw = getpwnam(user_.c_str());
    if (!pw) return Fail("the block \"user\" made no user " + user_);
    uid_ = pw->pw_uid;
    return RunBlock(settings_.access == Access::kNone ? "user-none" : "key");
  }

  bool Configure() {
    std::optional<std::string> dropIn =
        Block(settings_.access == Access::kNone ? "sshd-none" : "sshd-key");
    if (!dropIn) return Fail("docs/ssh-hosting.md has no sshd block for this access");
    // A dead link and a connection without a visit end in seconds rather than a minute; a
    // client that a loaded machine keeps waiting a second is not dead yet.
    if (SetKeyword(*dropIn, "ClientAliveInterval", "2") != 1 ||
        SetKeyword(*dropIn, "ClientAliveCountMax", "3") != 1 ||
        SetKeyword(*dropIn, "UnusedConnectionTimeout", "2") != 1) {
      return Fail(
          "the sshd block lacks ClientAliveInterval, ClientAliveCountMax or "
          "UnusedConnectionTimeout");
    }
    if (settings_.visitLimitSeconds > 0 &&
        Replace(*dropIn, "VARNGEN_VISIT_LIMIT=3600",
                "VARNGEN_VISIT_LIMIT=" + std::to_string(settings_.visitLimitSeconds), false) != 1) {
      return Fail("the sshd block sets no VARNGEN_VISIT_LIMIT=3600");
    }
    if (settings_.behindBalancer &&
        (SetKeyword(*dropIn, "PerSourceMaxStartups", "none") != 1 ||
         Replace(*dropIn, "VARNGEN_MAX_PER_SOURCE=10", "VARNGEN_MAX_PER_SOURCE=250", false) != 1)) {
      return Fail("the sshd block has no PerSourceMaxStartups or VARNGEN_MAX_PER_SOURCE=10");
    }
    if (!settings_.launcherSettings.empty()) {
      std::string line = settings_.launcherSettings;
      Replace(line, "/var/spool/varngen", spool_, false);
      if (SetKeyword(*dropIn, "SetEnv", line) != 1) return Fail("the sshd block has no SetEnv line");
    }
    if (dropIn->find("Match User " + user_ + "\n") == std::string::npos) {
      return Fail("the sshd block has no Match block for the service user:\n" + *dropIn);
    }
    std::ofstream(dir_.file("varngen.conf")) << *dropIn;

    if (const SshHost* other = settings_.sameServiceAs) {
      // The same host key, so visitors see one host whichever of them they reach.
      std::error_code ec;
      for (const char* name : {"host_key", "host_key.pub"}) {
        std::filesystem::copy_file(other->dir_.file(name), dir_.file(name), ec);
        if (ec) return Fail(std::string("cannot copy the host key: ") + ec.message());
      }
    } else {
      ShellResult key =
          RunShell("ssh-keygen -q -t ed25519 -N '' -C '' -f host_key", dir_.path());
      if (key.status != 0) return Fail("ssh-keygen: " + key.output);
    }
    // sshd's privilege separation needs it; Debian's service makes it at boot, a container has
    // none.
    std::error_code ec;
    std::filesystem::create_directories("/run/sshd", ec);
    return true;
  }

  // What Debian 12 ships in /etc/ssh/sshd_config, around the page's block, on a port of our own.
  std::string MainConfig() const {
    return "Include " + dir_.file("varngen.conf") + "\n" +
           "ListenAddress " + settings_.listenAddress + "\n" +
           "Port " +
           std::to_string(port_) + "\n" + "HostKey " + dir_.file("host_key") + "\n" +
           "PidFile none\n"
           "# The test's folder is under /tmp, which strict modes refuse for a key file.\n"
           "StrictModes no\n"
           "KbdInteractiveAuthentication no\n"
           "UsePAM yes\n"
           "X11Forwarding yes\n"
           "PrintMotd no\n"
           "AcceptEnv LANG LC_*\n"
           "Subsystem sftp /usr/lib/openssh/sftp-server\n";
  }

  // sshd on a port that was free a moment ago; another taker of it only costs a second try.
  bool Launch() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort(settings_.listenAddress);
      if (port_ == 0) return Fail("no free port on 127.0.0.1");
      std::ofstream(dir_.file("sshd_config")) << MainConfig();
      ShellResult check = RunShell(std::string(kSshd) + " -t -f sshd_config", dir_.path());
      if (check.status != 0) return Fail("sshd -t refuses the configuration:\n" + check.output);
      // What the page says to check the Match block with: the service user's connections get
      // the launcher.
      ShellResult match = RunShell(std::string(kSshd) + " -T -f sshd_config -C user=" + user_ +
                                       ",host=x,addr=127.0.0.1",
                                   dir_.path());
      if (match.status != 0 ||
          match.output.find("\nforcecommand " + launcher_ + "\n") == std::string::npos) {
        return Fail("sshd -T gives the service user no launcher:\n" + match.output);
      }
      std::filesystem::remove(dir_.file("sshd.log"));
      if (!Spawn()) return false;
      const std::string ready = "Server listening on " + settings_.listenAddress + " port " +
                                std::to_string(port_) + ".";
      for (int wait = 0; wait < 500; ++wait) {
        if (Log().find(ready) != std::string::npos) return WriteKnownHosts();
        int st = 0;
        if (::waitpid(sshd_, &st, WNOHANG) == sshd_) {
          sshd_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (sshd_ > 0) return Fail("sshd did not start listening:\n" + Log());
      if (Log().find("Address already in use") == std::string::npos)
        return Fail("sshd ended:\n" + Log());
    }
    return Fail("no port could be had:\n" + Log());
  }

  bool Spawn() {
    std::vector<std::string> args;
    if (settings_.ownSystemLog) {
      if (!systemLog_.Open(dir_.file("log.sock"))) {
        return Fail(std::string("no socket for the system log: ") + std::strerror(errno));
      }
      args = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-ec",
              kPrivateDevLog,     "sh",      dir_.file("dev"), dir_.file("log.sock")};
    }
    if (!settings_.cpus.empty()) args.insert(args.end(), {"/usr/bin/taskset", "-c", settings_.cpus});
    args.insert(args.end(),
                {kSshd, "-D", "-f", dir_.file("sshd_config"), "-E", dir_.file("sshd.log")});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = dir_.file("sshd.log");
    pid_t pid = ::fork();
    if (pid < 0) return Fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
      // Should the test itself be killed, sshd goes with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = ::open("/dev/null", O_RDWR);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (null < 0 || out < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        _exit(126);
      ::close_range(3, ~0U, 0);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    sshd_ = pid;
    return true;
  }

  bool WriteKnownHosts() { return WriteKnownHost(settings_.listenAddress, port_, std::ios::trunc); }

  bool WriteKnownHost(const std::string& address, int port, std::ios::openmode mode) {
    std::string key = ReadFile(dir_.file("host_key.pub")).value_or("");
    std::istringstream fields(key);
    std::string type, blob;
    if (!(fields >> type >> blob)) return Fail("no host_key.pub");
    std::ofstream(dir_.file("known_hosts"), std::ios::out | mode)
        << "[" << address << "]:" << port << " " << type << " " << blob << "\n";
    return true;
  }

  static int FreePort(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
      ::close(fd);
      return 0;
    }
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
  }

  // Kills every process of a visit until none is left (sshd's per-connection processes end
  // once their visitor's are gone).
  void EndVisits() {
    for (int i = 0; i < 500; ++i) {
      std::vector<ProcessInfo> left = VisitProcesses();
      if (left.empty()) return;
      for (const ProcessInfo& p : left) ::kill(p.pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Users of tests that were killed before they could remove them, with their processes.
  static void RemoveStaleUsers() {
    std::vector<std::pair<std::string, uid_t>> stale;
    setpwent();
    while (struct passwd* pw = getpwent()) {
      std::string_view name = pw->pw_name;
      if (name.substr(0, kUserPrefix.size()) != kUserPrefix) continue;
      const long pid = std::atol(std::string(name.substr(kUserPrefix.size())).c_str());
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        stale.emplace_back(name, pw->pw_uid);
    }
    endpwent();
    for (const auto& [name, uid] : stale) {
      for (const ProcessInfo& p : AllProcesses()) {
        if (p.uid == uid) ::kill(p.pid, SIGKILL);
      }
      RunShell("userdel --force " + name, "/");
    }
  }

  std::string sourceDir_, program_;
  HostSettings settings_;
  TempDir dir_;
  SystemLog systemLog_;
  std::string doc_;
  std::string launcher_, collector_, spool_;
  std::string user_;
  uid_t uid_ = 0;
  int port_ = 0;
  pid_t sshd_ = -1;
  std::string error_;
};

}  // namespace e2e::ssh
