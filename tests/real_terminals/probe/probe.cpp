// Runs inside the terminal emulator under test, as a user's shell would: sets a theme's palette,
// records the terminal's answers, runs the program as a foreground job, then records the answers
// again, the bytes left for the shell and where the cursor is. The harness outside talks to it
// through files in the record folder.
//
//   probe RECORD_DIR PROGRAM [ARGS...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/real_terminals/probe/answers.h"
#include "tests/support/escaped.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A theme script's palette: a few of the 16 and one entry above them.
struct Entry {
  int index;
  const char* colour;
};
constexpr Entry kTheme[] = {{1, "rgb:12/34/56"}, {4, "rgb:65/43/21"}, {9, "rgb:9a/bc/de"},
                            {15, "rgb:ed/cb/a9"}, {100, "rgb:13/57/9b"}};
constexpr int kQueried[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 100};

std::string g_dir;

void WriteFile(const std::string& name, const std::string& text) {
  const std::string tmp = g_dir + "/." + name;
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
  }
  std::rename(tmp.c_str(), (g_dir + "/" + name).c_str());
}

bool Exists(const std::string& name) { return ::access((g_dir + "/" + name).c_str(), F_OK) == 0; }

// The harness's answer; it is a test that gives up long before this.
void AwaitFile(const std::string& name) {
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  while (!Exists(name) && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
}

void Send(const std::string& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data() + at, s.size() - at);
    if (n > 0) at += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) return;
  }
}

// Reads until `done` holds or nothing came for `quiet`, at most `limit` in all.
template <typename Done>
void Collect(probe::Answers& a, std::string& pending, milliseconds quiet, milliseconds limit, Done done,
             std::string* raw = nullptr) {
  const auto end = Clock::now() + limit;
  while (!done(a) && Clock::now() < end) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    char buf[512];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    if (raw) raw->append(buf, static_cast<std::size_t>(n));
    pending.erase(0, probe::Sort(pending, a));
  }
}

std::string PaletteQueries() {
  std::string q;
  for (int n : kQueried) q += "\x1b]4;" + std::to_string(n) + ";?\x1b\\";
  return q;
}

std::string PaletteLines(const char* key, const probe::Answers& a) {
  std::string out;
  for (int n : kQueried) {
    auto it = a.palette.find(n);
    out += std::string(key) + " " + std::to_string(n) + " " + (it == a.palette.end() ? "none" : it->second) + "\n";
  }
  return out;
}

// Asks every entry and waits for the cursor report sent behind the queries.
probe::Answers AskPalette() {
  probe::Answers a;
  std::string pending;
  Send(PaletteQueries() + "\x1b[6n");
  Collect(a, pending, milliseconds(5000), milliseconds(5000), [](const probe::Answers& x) { return x.cursorReports > 0; });
  a.other += pending;
  return a;
}

void Raw(const termios& cooked) {
  termios raw = cooked;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "other " + std::to_string(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: probe RECORD_DIR PROGRAM [ARGS...]\n");
    return 2;
  }
  g_dir = argv[1];
  ::signal(SIGTTOU, SIG_IGN);
  termios cooked{};
  if (::tcgetattr(STDIN_FILENO, &cooked) != 0) {
    WriteFile("failed", "standard input is not a terminal\n");
    return 1;
  }
  winsize ws{};
  ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws);

  // The theme first, as a theme script in the shell's start-up would.
  Raw(cooked);
  std::string theme;
  for (const Entry& e : kTheme) theme += "\x1b]4;" + std::to_string(e.index) + ";" + e.colour + "\x1b\\";
  Send(theme);
  const probe::Answers before = AskPalette();

  // Two marked cells, the picture's corners, for the harness to find the cell grid.
  Send("\x1b[?25l\x1b[H\x1b[2J");
  WriteFile("blank", "");
  AwaitFile("blank-seen");
  Send("\x1b[7m \x1b[25;80H \x1b[0m");
  WriteFile("calibrate", "");
  AwaitFile("calibrated");
  Send("\x1b[H\x1b[2J\x1b[?25h");

  const char* term = std::getenv("TERM");
  const char* colorterm = std::getenv("COLORTERM");
  WriteFile("before.txt", std::string("term ") + (term ? term : "(unset)") + "\ncolorterm " +
                              (colorterm ? colorterm : "(unset)") + "\nsize " + std::to_string(ws.ws_col) + " " + std::to_string(ws.ws_row) + "\n" +
                              PaletteLines("palette", before) + "noise " + EscapedBytes(before.other) + "\n");

  // The program as a shell runs a job: its own process group, in the foreground.
  ::tcsetattr(STDIN_FILENO, TCSANOW, &cooked);
  const std::string runDir = g_dir + "/run";
  ::mkdir(runDir.c_str(), 0755);
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    ::signal(SIGTTOU, SIG_DFL);
    if (::chdir(runDir.c_str()) != 0) _exit(126);
    ::execv(argv[2], argv + 2);
    _exit(127);
  }
  ::setpgid(child, child);
  ::tcsetpgrp(STDIN_FILENO, child);
  WriteFile("pid", std::to_string(child) + "\n");
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::tcsetpgrp(STDIN_FILENO, ::getpgrp());

  // What the shell would find: bytes still coming in, then where its prompt would start.
  Raw(cooked);
  probe::Answers left;
  std::string pending;
  // Every byte counts, answers too: the shell's line editor would get them all.
  std::string stray;
  Collect(left, pending, milliseconds(1000), milliseconds(5000), [](const probe::Answers&) { return false; }, &stray);

  probe::Answers after;
  pending.clear();
  Send("\x1b[6n\x1b[?25$p");
  Collect(after, pending, milliseconds(3000), milliseconds(3000), [](const probe::Answers& x) { return x.cursorReports > 0; });
  // The mode report, where there is one, comes before a second cursor report.
  Send("\x1b[6n");
  Collect(after, pending, milliseconds(3000), milliseconds(3000), [](const probe::Answers& x) { return x.cursorReports > 1; });
  const probe::Answers palette = AskPalette();
  stray += after.other + pending;

  std::string record = "exit " + Describe(status) + "\n";
  record += "cursor " + std::to_string(after.firstRow) + " " + std::to_string(after.firstColumn) + "\n";
  record += "cursor-mode " + (after.cursorMode ? std::to_string(*after.cursorMode) : std::string("none")) + "\n";
  record += "stray " + EscapedBytes(stray) + "\n";
  record += PaletteLines("palette", palette);
  record += "noise " + EscapedBytes(palette.other) + "\n";
  WriteFile("after.txt", record);

  // The cursor as the program left it, then hidden, for the harness's two pictures.
  AwaitFile("seen-shown");
  Send("\x1b[?25l");
  WriteFile("hidden", "");
  AwaitFile("quit");
  ::tcsetattr(STDIN_FILENO, TCSANOW, &cooked);
  return 0;
}
