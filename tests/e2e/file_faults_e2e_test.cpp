// What the disk can do to the application file, end to end in a pseudo-terminal: a failure ends
// the run with the run-time error report right behind "Processing application output file.",
// leaves no half-written file and no temporary file, and an earlier file of that name as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"

namespace e2e {
namespace {

constexpr const char* kFileName = "ab-varn.app";
// Far less than the ~430 bytes of an empty application.
constexpr const char* kFileSizeLimit = "100";
constexpr const char* kPrlimit = "/usr/bin/prlimit";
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

struct FileFault {
  const char* name;
  bool limitFileSize;
  bool earlierFile;
  mode_t earlierFileMode;  // with earlierFile
  bool directoryOfThatName;
  bool readOnlyWorkingDirectory;
  bool needsNonRoot;  // permissions do not stop root
  int expectedCode;
};
void PrintTo(const FileFault& f, std::ostream* os) { *os << f.name; }

const FileFault kFileFaults[] = {
    {"ShortWrite", true, false, 0, false, false, false, 101},
    {"ShortWriteOverAnEarlierFile", true, true, 0644, false, false, false, 101},
    {"DirectoryOfThatName", false, false, 0, true, false, false, EISDIR},
    {"ReadOnlyWorkingDirectoryWithAnEarlierFile", false, true, 0644, false, true, true, EACCES},
    {"ReadOnlyEarlierFile", false, true, 0444, false, false, true, EACCES},
};

class FileFaultRun : public ::testing::TestWithParam<FileFault> {};

TEST_P(FileFaultRun, EndsWithTheReportBehindProcessingAndLosesNothing) {
  const FileFault& f = GetParam();
  if (f.needsNonRoot && IsRoot()) GTEST_SKIP() << "root writes whatever the permissions say";
  if (f.limitFileSize && access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " is missing";

  TempDir dir;
  const std::string path = dir.file(kFileName);
  const std::string inDirectory = path + "/kept";
  if (f.earlierFile) {
    Put(path, kEarlierFile);
    ASSERT_EQ(chmod(path.c_str(), f.earlierFileMode), 0);
  }
  if (f.directoryOfThatName) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    Put(inDirectory, kEarlierFile);
  }
  if (f.readOnlyWorkingDirectory) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  }
  const std::vector<std::string> entriesBefore = dir.entries();

  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(
      RunToThePrompt(term, dir, f.limitFileSize ? UnderFileSizeLimit() : std::vector<std::string>{VARNGEN_PATH}));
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

INSTANTIATE_TEST_SUITE_P(Faults, FileFaultRun, ::testing::ValuesIn(kFileFaults),
                         [](const ::testing::TestParamInfo<FileFault>& p) { return std::string(p.param.name); });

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
  ASSERT_TRUE(term.waitForText(9, 2, kWhereToSend, kWait)) << term.screenText();
  ASSERT_TRUE(term.send(key::kEnter));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(*status, Exited(0));

  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "still a link, or something else";
  auto written = ReadFile(path);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->rfind("------------------------------------------------------------------------------\r\n"
                           " Varnoleth application generator v2.0 output file for .\r\n",
                           0),
            0u)
      << *written;
  EXPECT_EQ(ReadFile(target), kEarlierFile);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{kFileName});
  EXPECT_EQ(elsewhere.entries(), std::vector<std::string>{"target.txt"});
}

}  // namespace
}  // namespace e2e
