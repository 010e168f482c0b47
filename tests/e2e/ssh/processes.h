// What /proc says of the processes a visit leaves: who runs them, their parent, their environment.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace e2e::ssh {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  uid_t uid = 0;  // the real user
  std::string name;
  char state = '?';  // 'Z': ended, waiting for its parent to reap it
};

// A file of /proc/PID whole; nullopt when the process is gone, also when it ended during the
// read (the kernel then fails the read with ESRCH, which a stream would throw).
inline std::optional<std::string> ReadProcFile(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Nullopt for a process that is gone, also one that ended while it was read.
inline std::optional<ProcessInfo> ReadProcess(pid_t pid) {
  std::optional<std::string> status = ReadProcFile(pid, "status");
  if (!status) return std::nullopt;
  std::istringstream in(*status);
  ProcessInfo p;
  p.pid = pid;
  bool haveUid = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Name:") std::getline(fields >> std::ws, p.name);
    if (key == "PPid:") fields >> p.parent;
    if (key == "State:") fields >> p.state;
    if (key == "Uid:") haveUid = static_cast<bool>(fields >> p.uid);
  }
  if (!haveUid) return std::nullopt;
  return p;
}

inline std::vector<ProcessInfo> AllProcesses() {
  std::vector<ProcessInfo> all;
  DIR* proc = opendir("/proc");
  if (!proc) return all;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto p = ReadProcess(static_cast<pid_t>(pid))) all.push_back(*p);
  }
  closedir(proc);
  return all;
}

// The environment a process was started with; empty when it cannot be read.
inline std::map<std::string, std::string> ProcessEnvironment(pid_t pid) {
  const std::string bytes = ReadProcFile(pid, "environ").value_or("");
  std::map<std::string, std::string> env;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    std::string entry = bytes.substr(at, end - at);
    std::size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    at = end + 1;
  }
  return env;
}

// The process's CPU time so far, user and system, in clock ticks; nullopt when it is gone.
inline std::optional<unsigned long long> CpuTicks(pid_t pid) {
  const std::string stat = ReadProcFile(pid, "stat").value_or("");
  // The name in parentheses may hold spaces; the fields after it are plain.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  return user + system;
}

// The process's proportional set size in KiB (shared pages divided among their users).
inline std::optional<long> PssKiB(pid_t pid) {
  std::istringstream in(ReadProcFile(pid, "smaps_rollup").value_or(""));
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:" && in >> value) return value;
  }
  return std::nullopt;
}

}  // namespace e2e::ssh
