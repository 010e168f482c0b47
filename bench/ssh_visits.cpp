// Visits over ssh under load: the host of docs/ssh-hosting.md (Debian's sshd on 127.0.0.1, the
// launcher, the program) held to two cores, and ever more whole runs at once through the real
// ssh client, each read by libvterm on the other cores. For each count: every fade as each
// client saw it against 1.10 x (64 x delay), the files, CPU and memory per visit. Then the start
// of one visit against a local start.
//
//   ssh_visits [--counts=100,200,300,400,500] [--gap-ms=10] [--terminal=answering|plain]
//              [--server-cpus=0,1] [--startups=20]
//
// The clients' terminal answers status reports and palette queries, as xterm does, so the
// program may play fades through the palette and skip frames the link has not shown yet;
// --terminal=plain answers nothing, as the tests' harness, and every fade step is a picture.
// The visits start --gap-ms apart: 10 ms, nearly in step, is the hardest case, since their fades
// then fall together; a gap of a whole run's length over the count spreads them out.
//
// Needs root (sshd and a service user of its own); says so and does nothing otherwise.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/options.h"
#include "bench/whole_run.h"
#include "tests/e2e/ssh/ssh_host.h"

namespace {

using e2e::ssh::ProcessInfo;
using e2e::ssh::SshHost;
using std::chrono::milliseconds;

constexpr double kFadeGoal = 1.10;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The machine's load average over the last minute: other work shares the server's cores.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

double Worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Busy clock ticks of the given CPUs, from /proc/stat: all but idle and waiting for I/O.
unsigned long long BusyTicksOf(const std::set<int>& cpus) {
  std::ifstream in("/proc/stat");
  std::string line;
  unsigned long long busy = 0;
  while (std::getline(in, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 ||
        !std::isdigit(static_cast<unsigned char>(line[3])))
      continue;
    std::istringstream fields(line.substr(3));
    int cpu = -1;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                       steal = 0;
    fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    if (cpus.count(cpu)) busy += user + nice + system + irq + softirq + steal;
  }
  return busy;
}

// What sampling the visits' processes found: CPU ticks per process at its last sample, and the
// largest sum of proportional set sizes seen at once, by kind, with the visits running then.
struct Sampled {
  std::map<pid_t, std::pair<std::string, unsigned long long>> ticks;  // pid: kind, ticks
  std::map<std::string, long> peakPssKiB;
  std::map<std::string, int> countAtPeak;
  int peakVisits = 0;
};

std::string KindOf(const ProcessInfo& p) {
  if (p.name == "varngen") return "program";
  if (p.name == "sshd") return "sshd";
  return "launcher";  // varngen-visit, timeout and the launcher's short helpers
}

void Sample(const SshHost& host, Sampled& s, bool memory) {
  std::map<std::string, long> pss;
  std::map<std::string, int> count;
  for (const ProcessInfo& p : host.VisitProcesses()) {
    const std::string kind = KindOf(p);
    if (auto t = e2e::ssh::CpuTicks(p.pid)) s.ticks[p.pid] = {kind, *t};
    if (memory) {
      if (auto k = e2e::ssh::PssKiB(p.pid)) pss[kind] += *k;
      ++count[kind];
    }
  }
  if (!memory) return;
  const int visits = count["program"];
  if (visits < s.peakVisits) return;
  s.peakVisits = visits;
  s.peakPssKiB = pss;
  s.countAtPeak = count;
}

struct Round {
  int visits = 0;
  int failed = 0;
  int filesRight = 0;
  std::vector<double> ratios;         // every fade of every visit
  std::vector<double> titleMs;        // ssh started to the title's first frame
  std::map<std::string, int> missed;  // fades over the goal, by name and delay
  std::string loadBefore, loadAfter;
  double bytes = 0;                   // that reached the clients' terminals, all visits
  long paletteAnswers = 0;
  std::string firstFailure;
  double wallSeconds = 0;
  double serverBusySeconds = 0;  // the server's cores, from /proc/stat
  Sampled sampled;
};

Round RunRound(SshHost& host, int count, milliseconds gap, bool answering,
               const std::string& expectedFile, const std::set<int>& serverCpus) {
  Round round;
  round.visits = count;
  std::vector<RunFigures> figures(count);
  std::atomic<bool> done{false};
  round.loadBefore = LoadAverage();
  const unsigned long long before = BusyTicksOf(serverCpus);
  const auto start = BenchClock::now();
  std::thread sampler([&] {
    for (int i = 0; !done; ++i) {
      Sample(host, round.sampled, i % 4 == 0);
      std::this_thread::sleep_for(milliseconds(250));
    }
  });
  {
    std::vector<std::jthread> visits;
    for (int i = 0; i < count; ++i) {
      visits.emplace_back([&, i] {
        RunSetup setup;
        // Each visitor from a loopback address of its own, as a crowd comes: the per-address
        // caps see one visit each.
        const std::string from =
            "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        setup.options.argv =
            host.Ssh({"-tt", "-o", "SendEnv=COLORTERM", "-o", "BindAddress=" + from});
        setup.options.env = {{"SSH_AUTH_SOCK", std::nullopt}};
        setup.menuMoves = 2;
        setup.fieldEscapes = 1;
        if (!answering) {
          figures[i] = PlayWholeRun(setup);
          return;
        }
        setup.options.answers = e2e::Personality::kXterm;
        figures[i] = PlayWholeRun(setup, Link{"loopback", 0, 0}, "");
      });
      std::this_thread::sleep_for(gap);
    }
  }
  round.wallSeconds = Millis(BenchClock::now() - start) / 1000.0;
  round.loadAfter = LoadAverage();
  // Until the last process of the last visit has gone.
  for (int i = 0; i < 200 && !host.VisitProcesses().empty(); ++i) {
    Sample(host, round.sampled, false);
    std::this_thread::sleep_for(milliseconds(100));
  }
  done = true;
  sampler.join();
  round.serverBusySeconds = static_cast<double>(BusyTicksOf(serverCpus) - before) /
                            static_cast<double>(sysconf(_SC_CLK_TCK));

  for (const RunFigures& f : figures) {
    if (!f.failure.empty()) {
      ++round.failed;
      if (round.firstFailure.empty()) round.firstFailure = f.failure;
    }
    for (const FadeFigure& fade : f.fades) {
      round.ratios.push_back(fade.Ratio());
      if (fade.Ratio() > kFadeGoal)
        ++round.missed[fade.what + " at " + std::to_string(fade.delayMs) + " ms"];
    }
    if (!f.fades.empty()) round.titleMs.push_back(f.startupMs + f.fades[0].measuredMs);
    round.bytes += static_cast<double>(f.bytes);
    round.paletteAnswers += f.paletteAnswers;
  }
  for (const std::string& folder : host.Folders()) {
    const std::string path = host.spool() + "/" + folder;
    if (ReadFile(path + "/bm-varn.app") == expectedFile) ++round.filesRight;
    std::filesystem::remove_all(path);
  }
  return round;
}

bool MeetsGoal(const Round& r) {
  return r.failed == 0 && r.filesRight == r.visits && Worst(r.ratios) <= kFadeGoal;
}

void PrintRound(const Round& r, std::size_t serverCores) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<std::string, double> cpu;
  for (const auto& [pid, kindTicks] : r.sampled.ticks)
    cpu[kindTicks.first] += static_cast<double>(kindTicks.second) / tick;
  const double n = r.visits;
  auto perVisitKiB = [&](const std::string& kind) {
    const int c = r.sampled.peakVisits;
    return c > 0 ? static_cast<double>(r.sampled.peakPssKiB.at(kind)) / c / 1024.0 : 0.0;
  };
  const auto has = [&](const std::string& kind) { return r.sampled.peakPssKiB.count(kind) > 0; };
  std::printf(
      "%6d %6d %6d %8.3f %8.3f %7zu %6s %7.0f | %7.0f %7.0f %7.0f %7.0f | %6.2f %6.2f %6.2f | "
      "%5.0f%%\n",
      r.visits, r.failed, r.filesRight, Median(r.ratios), Worst(r.ratios), r.ratios.size(),
      MeetsGoal(r) ? "met" : "MISSED", Median(r.titleMs), cpu["program"] / n * 1000,
      cpu["sshd"] / n * 1000, cpu["launcher"] / n * 1000, r.serverBusySeconds / n * 1000,
      has("program") ? perVisitKiB("program") : 0.0, has("sshd") ? perVisitKiB("sshd") : 0.0,
      has("launcher") ? perVisitKiB("launcher") : 0.0,
      100.0 * r.serverBusySeconds / (r.wallSeconds * static_cast<double>(serverCores)));
  std::printf("       load average %s before, %s after; %d visits at once at the most\n", r.loadBefore.c_str(),
              r.loadAfter.c_str(), r.sampled.peakVisits);
  if (r.bytes > 0) {
    std::printf("       %.0f KiB reached each terminal; %.1f palette answers per visit\n",
                r.bytes / n / 1024, static_cast<double>(r.paletteAnswers) / n);
  }
  for (const auto& [what, times] : r.missed)
    std::printf("       over the goal: %s, %d times\n", what.c_str(), times);
  if (!r.firstFailure.empty())
    std::printf("       first failure: %.300s\n", r.firstFailure.c_str());
}

// Start to the first frame, and start to the first frame of the title (after the fade of what
// the terminal showed), for a local start and for a visit.
void PrintStarts(SshHost& host, int samples) {
  struct Way {
    const char* name;
    std::vector<std::string> argv;
  };
  // The key exchange is the one setting of the client's that moves the first frame much.
  const Way ways[] = {
      {"local start", {VARNGEN_PATH}},
      {"visit over ssh", host.Ssh({"-tt"})},
      {"  kex curve25519", host.Ssh({"-tt", "-o", "KexAlgorithms=curve25519-sha256"})}};
  std::printf("\n%-16s %10s %10s %8s\n", "start to first frame", "median", "worst", "samples");
  for (const Way& way : ways) {
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
      e2e::PtyOptions options;
      options.argv = way.argv;
      options.env = {{"SSH_AUTH_SOCK", std::nullopt}};
      if (auto t = TimeStartup(options)) ms.push_back(*t);
      for (int w = 0; w < 100 && !host.VisitProcesses().empty(); ++w)
        std::this_thread::sleep_for(milliseconds(20));
    }
    std::printf("%-20s %7.2f ms %7.2f ms %8zu\n", way.name, Median(ms), Worst(ms), ms.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::printf("ssh_visits: skipped, needs root (sshd and a service user of its own)\n");
    return 0;
  }
  const std::vector<int> counts = Numbers(TextOption(argc, argv, "counts", "100,200,300,400,500"));
  const std::string serverCpuList = TextOption(argc, argv, "server-cpus", "0,1");
  const int startups = std::atoi(TextOption(argc, argv, "startups", "20").c_str());
  const milliseconds gap(std::atoi(TextOption(argc, argv, "gap-ms", "10").c_str()));
  const bool answering = TextOption(argc, argv, "terminal", "answering") != "plain";
  std::set<int> serverCpus;
  for (int c : Numbers(serverCpuList)) serverCpus.insert(c);

  // The clients, this process's threads and their ssh, keep off the server's cores.
  cpu_set_t clients;
  CPU_ZERO(&clients);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  for (int c = 0; c < online; ++c) {
    if (!serverCpus.count(c)) CPU_SET(c, &clients);
  }
  if (CPU_COUNT(&clients) > 0) sched_setaffinity(0, sizeof clients, &clients);

  // One local run first: the file every visit must leave, and the screens the script compares
  // with read once, before any thread does.
  e2e::TempDir local;
  RunSetup localSetup;
  localSetup.options.argv = {VARNGEN_PATH};
  localSetup.options.workingDirectory = local.path();
  localSetup.menuMoves = 2;
  localSetup.fieldEscapes = 1;
  const RunFigures localRun = PlayWholeRun(localSetup);
  const std::string expected = ReadFile(local.file("bm-varn.app")).value_or("");
  if (!localRun.failure.empty() || expected.empty()) {
    std::printf("ssh_visits: the local run failed: %s\n", localRun.failure.c_str());
    return 1;
  }

  SshHost host(VARN_SOURCE_DIR, VARNGEN_PATH);
  e2e::ssh::HostSettings settings;
  settings.cpus = serverCpuList;
  // The page's settings with no cap on visits in all: the rounds measure how many the cores carry.
  settings.launcherSettings =
      "VARNGEN_SPOOL=/var/spool/varngen VARNGEN_VISIT_LIMIT=3600 VARNGEN_MAX_VISITS=99999 "
      "VARNGEN_MAX_PER_SOURCE=10";
  if (!host.Start(settings)) {
    std::printf("ssh_visits: no host: %s\n", host.error().c_str());
    return 1;
  }

  std::printf(
      "Visits over ssh: sshd and every visit on CPUs %s, the clients on the other %d; whole runs, "
      "%d ms apart, in a terminal that answers %s.\nFades as each client saw them, against %.2f x "
      "(64 x delay). CPU in ms per visit "
      "(sampled per process; the server's cores from /proc/stat); memory in MiB per visit (PSS at "
      "the "
      "most visits at once).\n\n",
      serverCpuList.c_str(), CPU_COUNT(&clients), static_cast<int>(gap.count()),
      answering ? "status reports and palette queries" : "nothing", kFadeGoal);
  // Before the rounds, while this process is small: its forks are quick.
  PrintStarts(host, startups);
  std::printf("\n");
  std::printf("%6s %6s %6s %8s %8s %7s %6s %7s | %7s %7s %7s %7s | %6s %6s %6s | %6s\n", "visits",
              "failed", "files", "fade med", "worst", "fades", "goal", "title", "program", "sshd",
              "launch", "cores", "prog", "sshd", "launch", "busy");
  int largest = 0;
  bool metSoFar = true;
  for (int count : counts) {
    const Round round = RunRound(host, count, gap, answering, expected, serverCpus);
    PrintRound(round, serverCpus.size());
    std::fflush(stdout);
    metSoFar = metSoFar && MeetsGoal(round);
    if (metSoFar) largest = count;
  }
  std::printf(
      "\nThe largest count that met the fade goal with every file right, as did every smaller one: "
      "%d\n",
      largest);
  std::printf("Local whole run for scale: start-up %.2f ms, title after %.1f ms\n",
              localRun.startupMs,
              localRun.startupMs + (localRun.fades.empty() ? 0 : localRun.fades[0].measuredMs));
  return 0;
}
