// What the disk can do to the application file, end to end in a pseudo-terminal: a failure ends
// the run with the run-time error report right behind "Processing application output file.",
// leaves no half-written file and no temporary file, and an earlier file of that name as it was.
// An earlier file of the user's own passes its permissions on, and is written in place where the
// directory takes no new file; another user's passes nothing on and is never written. Where the
// name is what stands in the way, a line on standard error says why once the terminal is given
// back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/case_name.h"

namespace e2e {
namespace {

constexpr const char* kFileName = "ab-varn.app";
// Far less than the ~430 bytes of an empty application.
constexpr const char* kFileSizeLimit = "100";
constexpr const char* kPrlimit = "/usr/bin/prlimit";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;
const std::string kEarlierFile = "An application from an earlier run.\r\n";

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The program under a file size limit with SIGXFSZ ignored, so that a write past the limit
// comes back short instead of killing the process; an ignored signal stays ignored across exec.
std::vector<std::string> UnderFileSizeLimit() {
  std::string script = std::string("trap '' XFSZ; exec ") + kPrlimit + " --fsize=" + kFileSizeLimit + " -- \"$0\"";
  return {"/bin/sh", "-c", script, VARNGEN_PATH};
}

void RunToThePrompt(PtyTerminal& t, const TempDir& dir, std::vector<std::string> argv) {
  ASSERT_TRUE(t.start({std::move(argv), {}, dir.path()})) << t.error();
  ASSERT_TRUE(t.waitFor([&] { return Highlighted(t, Ansi); }, kWait))
      << t.screenText();
  ASSERT_TRUE(t.send(key::kEscape));
  ASSERT_TRUE(t.waitFor(
      [&] {
        return ShowsInitialsPrompt(t) &&
               t.cursorVisible() && t.cursor() == Position{46, 3};
      },
      kWait))
      << t.screenText();
}

bool IsRoot() { return geteuid() == 0; }

// Permissions do not stop root: as root, the program runs as the unprivileged user "nobody",
// who is given the directory and the earlier file, as a user owns their own.
bool CanRunUnprivileged() { return !IsRoot() || access(kSetpriv, X_OK) == 0; }
std::vector<std::string> Unprivileged(std::vector<std::string> argv) {
  if (!IsRoot()) return argv;
  const std::string id = std::to_string(kNobody);
  std::vector<std::string> prefix = {kSetpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}
bool GiveToTheUser(const std::string& path) { return !IsRoot() || lchown(path.c_str(), kNobody, kNobody) == 0; }

// Files of another user: as root, root's own, with the program run as nobody.
bool CanUseAnotherUser() { return IsRoot() && access(kSetpriv, X_OK) == 0; }

// The rows below the report as one text, so that a line the terminal wrapped reads whole.
std::string BelowTheReport(const PtyTerminal& t) {
  std::string text;
  for (int row = 4; row <= t.rows(); ++row) text += t.rowText(row);
  return text;
}
constexpr std::string_view kNotWritten = "varngen: ab-varn.app was not written: ";

void FinishTheRun(PtyTerminal& t) {
  ASSERT_TRUE(t.waitForText(9, 2, WhereToSend(), kWait)) << t.screenText();
  ASSERT_TRUE(t.send(key::kEnter));
  auto status = t.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << t.screenText();
  EXPECT_EQ(*status, Exited(0));
}

// The file of a run that answered nothing starts so.
constexpr std::string_view kEmptyApplicationStart =
    "------------------------------------------------------------------------------\r\n"
    " Varnoleth application generator v2.0 output file for .\r\n";

struct FileFault {
  const char* name;
  bool limitFileSize;
  bool earlierFile;
  mode_t earlierFileMode;  // with earlierFile
  bool directoryOfThatName;
  bool readOnlyWorkingDirectory;
  bool unprivileged;  // a permission fault, which as root needs the unprivileged user
  bool othersFiles;   // the directory and the earlier file are another user's (needs root)
  bool stickyDirectory;  // with othersFiles: a shared directory, 1777 as /tmp is
  int expectedCode;
  const char* expectedWhy;  // the line on standard error; null: none
};
constexpr const char* kReadOnly = "the file of that name is read-only and was left as it was.";
const FileFault kFileFaults[] = {
    {"ShortWrite", true, false, 0, false, false, false, false, false, 101, nullptr},
    {"ShortWriteOverAnEarlierFile", true, true, 0644, false, false, false, false, false, 101,
     nullptr},
    {"DirectoryOfThatName", false, false, 0, true, false, false, false, false, EISDIR,
     "a directory of that name is in the way."},
    {"ReadOnlyWorkingDirectory", false, false, 0, false, true, true, false, false, EACCES,
     "this directory takes no new file."},
    {"ReadOnlyWorkingDirectoryAndEarlierFile", false, true, 0444, false, true, true, false, false,
     EACCES, kReadOnly},
    {"ReadOnlyEarlierFile", false, true, 0444, false, false, true, false, false, EACCES, kReadOnly},
    // Open to all, but another user's: replacing it fails, and writing it in place would give
    // that user the answers.
    {"AnotherUsersOpenFileInAStickyDirectory", false, true, 0666, false, false, true, true, true,
     EPERM,
     "the file of that name belongs to another user, and this directory lets only its owner "
     "replace it; it was left as it was."},
    {"AnotherUsersOpenFileInAReadOnlyDirectory", false, true, 0666, false, true, true, true, false,
     EACCES,
     "this directory takes no new file, and the file of that name belongs to another user, who "
     "could read the answers written into it; it was left as it was."},
};

class FileFaultRun : public ::testing::TestWithParam<FileFault> {};

TEST_P(FileFaultRun, EndsWithTheReportBehindProcessingAndLosesNothing) {
  const FileFault& f = GetParam();
  if (f.unprivileged && !CanRunUnprivileged()) GTEST_SKIP() << kSetpriv << " is missing";
  if (f.othersFiles && !CanUseAnotherUser()) GTEST_SKIP() << "another user's files need root and " << kSetpriv;
  if (f.limitFileSize && access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " is missing";

  TempDir dir;
  const std::string path = dir.file(kFileName);
  const std::string inDirectory = path + "/kept";
  const bool usersOwn = f.unprivileged && !f.othersFiles;
  ASSERT_TRUE(!usersOwn || GiveToTheUser(dir.path()));
  if (f.earlierFile) {
    Put(path, kEarlierFile);
    ASSERT_EQ(chmod(path.c_str(), f.earlierFileMode), 0);
    ASSERT_TRUE(!usersOwn || GiveToTheUser(path));
  }
  if (f.stickyDirectory) {
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  }
  if (f.directoryOfThatName) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    Put(inDirectory, kEarlierFile);
  }
  if (f.readOnlyWorkingDirectory) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  }
  const std::vector<std::string> entriesBefore = dir.entries();

  std::vector<std::string> argv = f.limitFileSize ? UnderFileSizeLimit() : std::vector<std::string>{VARNGEN_PATH};
  if (f.unprivileged) argv = Unprivileged(std::move(argv));
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(RunToThePrompt(term, dir, std::move(argv)));
  ASSERT_TRUE(term.send("ab\r"));
  auto status = term.waitExit(kWait);
  if (f.readOnlyWorkingDirectory) chmod(dir.path().c_str(), 0755);  // so that it can be removed
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(*status, Exited(f.expectedCode)) << term.screenText();

  // The report at the cursor right behind the message; "Done." never comes.
  char report[32];
  std::snprintf(report, sizeof report, "Runtime error %03d at ", f.expectedCode);
  const std::string row3 = term.rowText(3);
  EXPECT_TRUE(std::regex_search(row3, std::regex("^  " + std::string(kProcessing) + report +
                                                 "[0-9A-F]{4}:[0-9A-F]{4}\\. *$")))
      << term.screenText();
  EXPECT_NE(term.textAt(3, 5, 5), "Done.") << term.screenText();
  // Below it, once the terminal is given back, why the name could not be written, if it was that.
  if (f.expectedWhy) {
    EXPECT_NE(BelowTheReport(term).find(std::string(kNotWritten) + f.expectedWhy), std::string::npos)
        << term.screenText();
  } else {
    EXPECT_EQ(BelowTheReport(term).find("varngen:"), std::string::npos) << term.screenText();
  }

  // Nothing new in the directory, no temporary file; what was there is as it was.
  EXPECT_EQ(dir.entries(), entriesBefore);
  if (f.earlierFile) {
    EXPECT_EQ(ReadFile(path), kEarlierFile);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, f.earlierFileMode) << std::oct << (st.st_mode & 07777);
  }
  if (f.directoryOfThatName) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::vector<std::string> inside;
    for (const auto& e : std::filesystem::directory_iterator(path)) inside.push_back(e.path().filename());
    EXPECT_EQ(inside, std::vector<std::string>{"kept"});
    EXPECT_EQ(ReadFile(inDirectory), kEarlierFile);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FileFaultRun, ::testing::ValuesIn(kFileFaults), CaseName);

// A run over an earlier file: the file holds a real name and a phone number, so the new one
// keeps the permissions of an earlier one of the user's own; where the directory takes no new
// file, that file is written in place, as a plain create-or-truncate would. Another user's file
// passes nothing on: the new file is the user's, with the bits the umask gives a new file.
struct EarlierFileRun {
  const char* name;
  mode_t earlierFileMode;
  bool readOnlyWorkingDirectory;
  bool othersFiles;  // the earlier file another user's, in a directory open to all (needs root)
  mode_t expectedMode;
};
const EarlierFileRun kEarlierFileRuns[] = {
    {"PrivateEarlierFileStaysPrivate", 0600, false, false, 0600},
    {"ReadOnlyWorkingDirectoryWritesTheEarlierFileInPlace", 0600, true, false, 0600},
    {"AnotherUsersOpenFileInADirectoryOpenToAllPassesNothingOn", 0666, false, true, 0644},
};

class EarlierFileRunTest : public ::testing::TestWithParam<EarlierFileRun> {};

TEST_P(EarlierFileRunTest, WritesTheFileWithTheEarlierFilesPermissions) {
  const EarlierFileRun& r = GetParam();
  if (!CanRunUnprivileged()) GTEST_SKIP() << kSetpriv << " is missing";
  if (r.othersFiles && !CanUseAnotherUser()) GTEST_SKIP() << "another user's files need root and " << kSetpriv;

  TempDir dir;
  const std::string path = dir.file(kFileName);
  if (r.othersFiles) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  } else {
    ASSERT_TRUE(GiveToTheUser(dir.path()));
  }
  Put(path, kEarlierFile);
  ASSERT_EQ(chmod(path.c_str(), r.earlierFileMode), 0);
  ASSERT_TRUE(r.othersFiles || GiveToTheUser(path));
  struct stat before {};
  ASSERT_EQ(lstat(path.c_str(), &before), 0);
  ASSERT_TRUE(!r.readOnlyWorkingDirectory || chmod(dir.path().c_str(), 0555) == 0);

  // A umask that would have made the file readable to all.
  const mode_t previousUmask = umask(022);
  PtyTerminal term;
  RunToThePrompt(term, dir, Unprivileged({VARNGEN_PATH}));
  umask(previousUmask);
  // Past here a failure must not return before the directory is writable again.
  if (!HasFatalFailure()) {
    EXPECT_TRUE(term.send("ab\r"));
    FinishTheRun(term);
  }
  if (r.readOnlyWorkingDirectory) chmod(dir.path().c_str(), 0755);
  ASSERT_FALSE(HasFatalFailure());

  struct stat after {};
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(after.st_mode & 07777, r.expectedMode) << std::oct << (after.st_mode & 07777);
  EXPECT_EQ(after.st_uid, IsRoot() ? kNobody : geteuid());
  if (r.readOnlyWorkingDirectory) {
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced, not written in place";
  }
  auto written = ReadFile(path);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->rfind(kEmptyApplicationStart, 0), 0u) << *written;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{kFileName});
}

INSTANTIATE_TEST_SUITE_P(EarlierFile, EarlierFileRunTest, ::testing::ValuesIn(kEarlierFileRuns),
                         CaseName);

// A symbolic link of the file's name is replaced by the file; where it pointed stays as it was.
TEST(FileFaultRun, ASymbolicLinkOfThatNameIsReplacedAndItsTargetUntouched) {
  TempDir dir, elsewhere;
  const std::string target = elsewhere.file("target.txt");
  Put(target, kEarlierFile);
  const std::string path = dir.file(kFileName);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);

  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(RunToThePrompt(term, dir, {VARNGEN_PATH}));
  ASSERT_TRUE(term.send("ab\r"));
  ASSERT_NO_FATAL_FAILURE(FinishTheRun(term));

  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "still a link, or something else";
  auto written = ReadFile(path);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->rfind(kEmptyApplicationStart, 0), 0u) << *written;
  EXPECT_EQ(ReadFile(target), kEarlierFile);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{kFileName});
  EXPECT_EQ(elsewhere.entries(), std::vector<std::string>{"target.txt"});
}

}  // namespace
}  // namespace e2e
