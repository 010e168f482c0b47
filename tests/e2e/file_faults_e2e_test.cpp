// What the disk can do to the application file, end to end in a pseudo-terminal: a failure ends
// the run with the run-time error report right behind "Processing application output file.",
// leaves no half-written file and no temporary file, and an earlier file of that name as it was.
// An earlier file passes its permissions on, and is written in place where the directory takes
// no new file.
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
  ASSERT_TRUE(t.waitFor([&] { return t.textAt(64, 6, 6) == " ansi " && t.cellAt(65, 6).fg == kYellow &&
                                     t.cellAt(64, 6).bg == kBlue; },
                        kWait))
      << t.screenText();
  ASSERT_TRUE(t.send(key::kEscape));
  ASSERT_TRUE(t.waitFor(
      [&] {
        return t.textAt(3, 3, static_cast<int>(kInitialsPrompt.size())) == kInitialsPrompt &&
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

void FinishTheRun(PtyTerminal& t) {
  ASSERT_TRUE(t.waitForText(9, 2, kWhereToSend, kWait)) << t.screenText();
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
  int expectedCode;
};
void PrintTo(const FileFault& f, std::ostream* os) { *os << f.name; }

const FileFault kFileFaults[] = {
    {"ShortWrite", true, false, 0, false, false, false, 101},
    {"ShortWriteOverAnEarlierFile", true, true, 0644, false, false, false, 101},
    {"DirectoryOfThatName", false, false, 0, true, false, false, EISDIR},
    {"ReadOnlyWorkingDirectory", false, false, 0, false, true, true, EACCES},
    {"ReadOnlyWorkingDirectoryAndEarlierFile", false, true, 0444, false, true, true, EACCES},
    {"ReadOnlyEarlierFile", false, true, 0444, false, false, true, EACCES},
};

class FileFaultRun : public ::testing::TestWithParam<FileFault> {};

TEST_P(FileFaultRun, EndsWithTheReportBehindProcessingAndLosesNothing) {
  const FileFault& f = GetParam();
  if (f.unprivileged && !CanRunUnprivileged()) GTEST_SKIP() << kSetpriv << " is missing";
  if (f.limitFileSize && access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " is missing";

  TempDir dir;
  const std::string path = dir.file(kFileName);
  const std::string inDirectory = path + "/kept";
  ASSERT_TRUE(!f.unprivileged || GiveToTheUser(dir.path()));
  if (f.earlierFile) {
    Put(path, kEarlierFile);
    ASSERT_EQ(chmod(path.c_str(), f.earlierFileMode), 0);
    ASSERT_TRUE(!f.unprivileged || GiveToTheUser(path));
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

  // Nothing new in the directory, no temporary file; what was there is as it was.
  EXPECT_EQ(dir.entries(), entriesBefore);
  if (f.earlierFile) {
    EXPECT_EQ(ReadFile(path), kEarlierFile);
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
// keeps the earlier one's permissions; where the directory takes no new file, the earlier file
// is written in place, as a plain create-or-truncate would.
struct EarlierFileRun {
  const char* name;
  mode_t earlierFileMode;
  bool readOnlyWorkingDirectory;
};
void PrintTo(const EarlierFileRun& r, std::ostream* os) { *os << r.name; }

const EarlierFileRun kEarlierFileRuns[] = {
    {"PrivateEarlierFileStaysPrivate", 0600, false},
    {"ReadOnlyWorkingDirectoryWritesTheEarlierFileInPlace", 0600, true},
};

class EarlierFileRunTest : public ::testing::TestWithParam<EarlierFileRun> {};

TEST_P(EarlierFileRunTest, WritesTheFileWithTheEarlierFilesPermissions) {
  const EarlierFileRun& r = GetParam();
  if (!CanRunUnprivileged()) GTEST_SKIP() << kSetpriv << " is missing";

  TempDir dir;
  const std::string path = dir.file(kFileName);
  ASSERT_TRUE(GiveToTheUser(dir.path()));
  Put(path, kEarlierFile);
  ASSERT_EQ(chmod(path.c_str(), r.earlierFileMode), 0);
  ASSERT_TRUE(GiveToTheUser(path));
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
  EXPECT_EQ(after.st_mode & 07777, r.earlierFileMode) << std::oct << (after.st_mode & 07777);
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
