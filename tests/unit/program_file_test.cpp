#include "pc/program_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A directory of stand-ins: bin/varngen the program, bin/link a symlink to it, elsewhere a
// directory and a file without execute permission of the same name, and a /proc entry.
class ProgramFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/program_file_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir = fs::canonical(dirTemplate);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "asdir" / "varngen");
    fs::create_directories(dir / "noexec");
    fs::create_directories(dir / "proc");
    Write(dir / "bin" / "varngen", fs::perms(0755));
    Write(dir / "noexec" / "varngen", fs::perms(0644));
    fs::create_symlink(dir / "bin" / "varngen", dir / "bin" / "link");
    // Like /proc/self/exe: a link, here one that opens nothing.
    fs::create_symlink(dir / "gone", dir / "proc" / "exe");
    oldCwd = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(oldCwd);
    fs::remove_all(dir);
  }
  static void Write(const fs::path& p, fs::perms perms) {
    std::ofstream(p) << "program";
    fs::permissions(p, perms);
  }

  fs::path dir, oldCwd;
};

TEST_F(ProgramFileTest, FindsTheRunningFile) {
  const std::string program = (dir / "bin" / "varngen").string();
  const std::string proc = (dir / "proc" / "exe").string();
  const std::string noProc = (dir / "no-proc" / "exe").string();
  const std::string bin = (dir / "bin").string();
  const std::string others = (dir / "asdir").string() + ":" + (dir / "noexec").string();
  struct Case {
    const char* name;
    std::string procExe, argv0, searchPath;
    fs::path cwd;
    std::string expected;
  };
  const Case cases[] = {
      {"the proc entry, even one that opens nothing", proc, "varngen", bin, dir, proc},
      {"no proc: an absolute start path", noProc, program, "", dir, program},
      {"no proc: a symlink resolved", noProc, (dir / "bin" / "link").string(), "", dir, program},
      {"no proc: a relative start path", noProc, "./bin/../bin/varngen", "", dir, program},
      {"no proc: a bare name on the search path", noProc, "varngen", others + ":" + bin, dir,
       program},
      {"no proc: an empty search entry is the working directory", noProc, "varngen", "/nowhere:",
       dir / "bin", program},
      {"no proc: a bare name found nowhere", noProc, "varngen", others, dir, ""},
      {"no proc: the working directory only when searched", noProc, "varngen", "/nowhere",
       dir / "bin", ""},
      {"no proc: a start path naming nothing is kept for the open", noProc, "/nowhere/varngen",
       bin, dir, "/nowhere/varngen"},
      {"no proc, no start path", noProc, "", bin, dir, ""},
  };
  for (const Case& c : cases) {
    fs::current_path(c.cwd);
    EXPECT_EQ(FindExecutable(c.procExe, c.argv0, c.searchPath), c.expected) << c.name;
  }
}

// The running file is opened at start and handed over once, to the one asking for that path;
// with the standard descriptors closed it is never opened onto one of them, which the program
// would then take for its terminal.
TEST(FileOpenedAtStart, IsTheRunningFileHandedOverOnce) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    RecordStartPath("program_file_test");
    int fd = -1;
    if (TakeFileOpenedAtStart("/somewhere/else", &fd)) _exit(10);
    if (!TakeFileOpenedAtStart(ExecutablePath(), &fd)) _exit(11);
    if (fd <= 2) _exit(12);
    if (fcntl(0, F_GETFD) != -1 || fcntl(1, F_GETFD) != -1 || fcntl(2, F_GETFD) != -1) _exit(13);
    struct stat held {}, running {};
    if (fstat(fd, &held) != 0 || stat("/proc/self/exe", &running) != 0) _exit(14);
    if (held.st_ino != running.st_ino || held.st_dev != running.st_dev) _exit(15);
    if (TakeFileOpenedAtStart(ExecutablePath(), &fd)) _exit(16);  // once only
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
