// What every ssh test shares: the root it needs, the visitor's side of a visit (its ssh client in
// a pseudo-terminal) and what visits leave behind on the host.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/pc.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ssh/ssh_host.h"
#include "tests/e2e/ssh/typical_visit.h"

namespace e2e::ssh {

// sshd and the service user need root; elsewhere the ssh tests are skipped.
#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for sshd and a service user of its own"

// A dead link ends after three unanswered keep-alives 2 s apart; allow for a loaded machine.
constexpr std::chrono::seconds kEndPatience{20};

// The client's side: nothing of this machine's agent or locale.
inline PtyOptions Visitor(std::vector<std::string> argv, int rows = kRows, int cols = kColumns) {
  PtyOptions o;
  o.argv = std::move(argv);
  o.env = {{"SSH_AUTH_SOCK", std::nullopt}, {"DISPLAY", std::nullopt}, {"LANG", std::nullopt}};
  o.rows = rows;
  o.cols = cols;
  return o;
}

// ssh -t as a visitor whose terminal has 24-bit colour would use it: the colours the tests look
// for are the exact ones.
inline const std::vector<std::string> kWithTerminal = {"-tt", "-o", "SendEnv=COLORTERM"};

// The same from a loopback address of its own, so that each visitor is a source of its own.
inline std::vector<std::string> From(const std::string& address) {
  std::vector<std::string> options = kWithTerminal;
  options.insert(options.end(), {"-o", "BindAddress=" + address});
  return options;
}

inline std::string Describe(const std::vector<ProcessInfo>& processes) {
  std::ostringstream s;
  for (const ProcessInfo& p : processes) s << " " << p.name << "[" << p.pid << "]";
  return s.str();
}

// Empty once no process of a visit is left; the folders stay as they are.
inline std::string ProcessesLeft(const SshHost& host, std::chrono::seconds patience = kEndPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (host.VisitProcesses().empty()) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "processes left:" + Describe(host.VisitProcesses());
}

inline bool NoProcessesLeft(const SshHost& host) { return ProcessesLeft(host).empty(); }

// Empty once no process of a visit is left and the spool holds the folders `kept` alone; else
// what is left.
inline std::string LeftOver(const SshHost& host, std::chrono::seconds patience,
                            const std::vector<std::string>& kept = {}) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::vector<ProcessInfo> processes = host.VisitProcesses();
    std::vector<std::string> folders = host.Folders();
    if (processes.empty() && folders == kept) return "";
    if (std::chrono::steady_clock::now() > deadline) {
      std::ostringstream s;
      s << processes.size() << " processes:" << Describe(processes) << "; " << folders.size()
        << " folders";
      for (const std::string& f : folders) {
        if (!std::binary_search(kept.begin(), kept.end(), f)) s << " " << f;
      }
      return s.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The folder of a finished visit: named by the UTC time and 12 hex digits, 0700, the service
// user's, holding the one file named, mode 0600, with these bytes.
inline void ExpectFolderHolds(const SshHost& host, const std::string& name, const std::string& file,
                              const std::string& bytes) {
  static const std::regex kFolderName("[0-9]{8}T[0-9]{6}Z-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(name, kFolderName)) << name;
  const std::string folder = host.spool() + "/" + name;
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  EXPECT_EQ(st.st_uid, host.uid()) << folder;
  EXPECT_EQ(Entries(folder), std::vector<std::string>{file}) << folder;
  ASSERT_EQ(::stat((folder + "/" + file).c_str(), &st), 0) << folder << "/" << file;
  EXPECT_EQ(st.st_mode & 07777, 0600u) << folder << "/" << file;
  EXPECT_EQ(ReadFile(folder + "/" + file).value_or("(unreadable)"), bytes) << folder << "/" << file;
}

}  // namespace e2e::ssh
