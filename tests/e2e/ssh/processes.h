// What /proc says of the processes a visit leaves: who runs them, their parent, their environment.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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

// Nullopt for a process that is gone, also one that ended while it was read.
inline std::optional<ProcessInfo> ReadProcess(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return std::nullopt;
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
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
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
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat{std::istreambuf_iterator<char>(in), {}};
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
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:" && in >> value) return value;
  }
  return std::nullopt;
}

}  // namespace e2e::ssh
