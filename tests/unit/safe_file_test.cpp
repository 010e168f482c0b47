#include "output/safe_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/safe_file_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir = dirTemplate;
    path = (dir / "jd-varn.app").string();
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

  fs::path dir;
  std::string path;
  FileStep step = FileStep::Create;
};

const std::string kEarlier = "an earlier application, longer than the new one\r\n";
const std::string kNew = "new\r\n";

// Root writes where others may not; as root the write is tried by a child that has become the
// unprivileged user "nobody", so these failures are tested on CI too. Returns the result and
// sets the failed step.
int WriteAsUser(const std::string& path, const std::string& bytes, FileStep* step) {
  if (geteuid() != 0) return WriteFileReplacing(path, bytes, step);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    FileStep s = FileStep::Create;
    int result = WriteFileReplacing(path, bytes, &s);
    _exit(result * 8 + static_cast<int>(s) > 254 ? 254 : result * 8 + static_cast<int>(s));
  }
  int status = 0;
  waitpid(child, &status, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  *step = static_cast<FileStep>(code % 8);
  return code / 8;
}

TEST_F(SafeFileTest, WritesANewFileWithTheUmaskApplied) {
  mode_t previous = umask(027);
  int result = WriteFileReplacing(path, kNew);
  umask(previous);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Read(path), kNew);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SafeFileTest, ReplacesAnEarlierFileWhole) {
  Put(path, kEarlier);
  ASSERT_EQ(WriteFileReplacing(path, kNew), 0);
  EXPECT_EQ(Read(path), kNew);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

TEST_F(SafeFileTest, WritesARelativeName) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  int result = WriteFileReplacing("jd-varn.app", kNew);
  fs::current_path(previous);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Read(path), kNew);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

TEST_F(SafeFileTest, ReplacesASymbolicLinkAndLeavesItsTarget) {
  const fs::path target = dir / "target";
  Put(target, kEarlier);
  fs::create_symlink(target, path);
  ASSERT_EQ(WriteFileReplacing(path, kNew), 0);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path)));
  EXPECT_EQ(Read(path), kNew);
  EXPECT_EQ(Read(target), kEarlier);
}

TEST_F(SafeFileTest, DirectoryOfThatNameFailsWithoutTrace) {
  fs::create_directory(path);
  EXPECT_EQ(WriteFileReplacing(path, kNew, &step), EISDIR);
  EXPECT_EQ(step, FileStep::Rename);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

TEST_F(SafeFileTest, ReadOnlyDirectoryFailsAtCreate) {
  Put(path, kEarlier);
  fs::permissions(path, fs::perms::all);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  EXPECT_EQ(WriteAsUser(path, kNew, &step), EACCES);
  EXPECT_EQ(step, FileStep::Create);
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(Read(path), kEarlier);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

// Creating over a read-only file fails; the rename must not get round that.
TEST_F(SafeFileTest, ReadOnlyEarlierFileFailsAtCreate) {
  Put(path, kEarlier);
  fs::permissions(path, fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(dir, fs::perms::all);  // the directory itself is writable
  EXPECT_EQ(WriteAsUser(path, kNew, &step), EACCES);
  EXPECT_EQ(step, FileStep::Create);
  EXPECT_EQ(Read(path), kEarlier);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

// A file size limit makes the write deliver fewer bytes than asked, as a full disk would.
TEST_F(SafeFileTest, ShortWriteKeepsTheEarlierFile) {
  Put(path, kEarlier);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(200);
    FileStep failed = FileStep::Create;
    int result = WriteFileReplacing(path, std::string(4096, 'x'), &failed);
    _exit(failed == FileStep::Write ? result : 201);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kShortWrite);
  EXPECT_EQ(Read(path), kEarlier);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

TEST_F(SafeFileTest, MissingDirectoryFailsAtCreate) {
  EXPECT_EQ(WriteFileReplacing((dir / "absent" / "jd-varn.app").string(), kNew, &step), ENOENT);
  EXPECT_EQ(step, FileStep::Create);
}

}  // namespace
