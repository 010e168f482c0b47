#include "output/safe_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> EntriesOf(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void Put(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

mode_t ModeOf(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t InodeOf(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SafeFileTest : public ::testing::Test {
 protected:
  // A test may leave the directory read-only; the owner needs write back to remove it.
  void TearDown() override { fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add); }

  std::set<std::string> Entries() const { return EntriesOf(dir); }

  TempDir temp;
  const fs::path dir = temp.path();
  const std::string path = (dir / "jd-varn.app").string();
  FileStep step = FileStep::kCreate;
};

const std::string kEarlier = "an earlier application, longer than the new one\r\n";
const std::string kNew = "new\r\n";

// What a write in a child process came to; the child's user, limits and mounts stay there.
struct Outcome {
  bool ran = false;  // false: the child could not set up what the test needs
  int result = -1;
  FileStep step = FileStep::kCreate;
  NameRefusal refusal = NameRefusal::kNone;
  bool earlierKept = false;  // for a child whose files the parent cannot see
  char entries[128] = {};
};

Outcome InChild(const std::function<bool()>& setUp, const std::function<Outcome()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    Outcome outcome;
    if (setUp()) {
      outcome = body();
      outcome.ran = true;
    }
    _exit(::write(fds[1], &outcome, sizeof outcome) == sizeof outcome ? 0 : 1);
  }
  ::close(fds[1]);
  Outcome outcome;
  if (child < 0 || ::read(fds[0], &outcome, sizeof outcome) != sizeof outcome) outcome = {};
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return outcome;
}

constexpr uid_t kNobody = 65534;
bool IsRoot() { return ::geteuid() == 0; }

// Root writes where others may not; as root the child becomes the unprivileged user "nobody",
// so that permission faults are tested on CI too.
bool BecomeUnprivileged() {
  if (!IsRoot()) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

Outcome WriteAsUser(const std::string& path, const std::string& bytes,
                    const std::function<void()>& before = [] {}) {
  return InChild(BecomeUnprivileged, [&] {
    before();
    Outcome outcome;
    outcome.result = WriteFileReplacing(path, bytes, &outcome.step, &outcome.refusal);
    return outcome;
  });
}

// A file of the user the writes run as, as an applicant's own earlier file is.
void GiveToTheUser(const fs::path& file) {
  if (IsRoot()) {
    ASSERT_EQ(::lchown(file.c_str(), kNobody, kNobody), 0);
  }
}

bool WriteProcFile(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A tmpfs of its own over dir, seen by this process alone: a disk that fills up at will. Root
// needs only a mount namespace; anyone else a user namespace too, where the kernel allows it.
bool MountSmallDisk(const std::string& dir, const char* options) {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        !WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0;
}

TEST_F(SafeFileTest, ReplacesAnEarlierFileWhole) {
  Put(path, kEarlier);
  ASSERT_EQ(WriteFileReplacing(path, kNew), 0);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

TEST_F(SafeFileTest, WritesARelativeName) {
  ScopedWorkingDirectory inDir(dir);
  ASSERT_EQ(WriteFileReplacing("jd-varn.app", kNew), 0);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

TEST_F(SafeFileTest, ReplacesLinkNotTarget) {
  const fs::path target = dir / "target";
  Put(target, kEarlier);
  fs::create_symlink(target, path);
  ASSERT_EQ(WriteFileReplacing(path, kNew), 0);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path)));
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(ReadFile(target), kEarlier);
}

// The file holds a real name and a phone number: it never becomes readable more widely than
// the earlier file was; with no earlier file the umask decides.
struct ModeCase {
  const char* name;
  mode_t umask;
  std::optional<mode_t> earlierMode;  // nullopt: no earlier file
  bool earlierIsLink;                 // the name is a link to a file of earlierMode
  mode_t expectedMode;
};
class FileModeTest : public SafeFileTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FileModeTest, TakesEarlierFilesBits) {
  const ModeCase& c = GetParam();
  const fs::path target = dir / "target";
  if (c.earlierMode) {
    const fs::path earlier = c.earlierIsLink ? target : fs::path(path);
    Put(earlier, kEarlier);
    ASSERT_EQ(::chmod(earlier.c_str(), *c.earlierMode), 0);
    if (c.earlierIsLink) fs::create_symlink(target, path);
  }
  const mode_t previous = ::umask(c.umask);
  const int result = WriteFileReplacing(path, kNew);
  ::umask(previous);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(ModeOf(path), c.expectedMode) << std::oct << ModeOf(path);
  if (c.earlierIsLink) {
    EXPECT_EQ(ModeOf(target), *c.earlierMode);
  }
}

const ModeCase kModeCases[] = {
    {"NoEarlierFileUmask027", 027, std::nullopt, false, 0640},
    {"NoEarlierFileUmask022", 022, std::nullopt, false, 0644},
    {"PrivateStaysPrivate", 022, 0600, false, 0600},
    {"GroupReadableKept", 022, 0640, false, 0640},
    {"UmaskCutsNothing", 077, 0666, false, 0666},
    {"UmaskTakesEverything", 0777, std::nullopt, false, 0600},  // the owner keeps read and write
    {"SpecialBitsDropped", 022, 07750, false, 0750},  // setuid, setgid and sticky
    {"LinkIsNoEarlierFile", 022, 0600, true, 0644},
};
INSTANTIATE_TEST_SUITE_P(Modes, FileModeTest, ::testing::ValuesIn(kModeCases), CaseName);

TEST_F(SafeFileTest, DirectoryOfThatNameFails) {
  fs::create_directory(path);
  NameRefusal refusal = NameRefusal::kNone;
  EXPECT_EQ(WriteFileReplacing(path, kNew, &step, &refusal), EISDIR);
  EXPECT_EQ(step, FileStep::kRename);
  EXPECT_EQ(refusal, NameRefusal::kDirectoryInTheWay);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

// Creating over a read-only file fails; the rename must not get round that.
TEST_F(SafeFileTest, ReadOnlyFileFailsAtCreate) {
  Put(path, kEarlier);
  fs::permissions(path, fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(dir, fs::perms::all);  // the directory itself is writable
  Outcome outcome = WriteAsUser(path, kNew);
  ASSERT_TRUE(outcome.ran);
  EXPECT_EQ(outcome.result, EACCES);
  EXPECT_EQ(outcome.step, FileStep::kCreate);
  EXPECT_EQ(outcome.refusal, NameRefusal::kReadOnlyFile);
  EXPECT_EQ(ReadFile(path), kEarlier);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

uid_t UserOf(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The user the writes in WriteAsUser run as.
uid_t WritingUser() { return IsRoot() ? kNobody : ::geteuid(); }

// The temporary file is the user's alone from its first byte on, whatever the earlier file's
// bits and the umask would allow: a descriptor opened then would read every answer written
// after. A file size limit of 0 with SIGXFSZ at its default stops the write at its first byte
// and leaves the temporary file as it was then.
enum class Owner { kNoFile, kUser, kOther };
struct PrivateCase {
  const char* name;
  Owner earlierFile;
};
class TemporaryFileTest : public SafeFileTest, public ::testing::WithParamInterface<PrivateCase> {};

TEST_P(TemporaryFileTest, IsPrivateWhileWritten) {
  const PrivateCase& c = GetParam();
  if (c.earlierFile == Owner::kOther && !IsRoot()) GTEST_SKIP() << "another user's file needs root";
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);  // a shared directory
  if (c.earlierFile != Owner::kNoFile) {
    Put(path, kEarlier);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    if (c.earlierFile == Owner::kUser) {
      ASSERT_NO_FATAL_FAILURE(GiveToTheUser(path));
    }
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!BecomeUnprivileged()) _exit(200);
    ::umask(0);
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(201);
    (void)WriteFileReplacing(path, kNew);
    _exit(202);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

  std::set<std::string> temporaries = Entries();
  temporaries.erase("jd-varn.app");
  ASSERT_EQ(temporaries.size(), 1u);
  const fs::path temporary = dir / *temporaries.begin();
  EXPECT_EQ(ModeOf(temporary), 0600u) << std::oct << ModeOf(temporary);
  EXPECT_EQ(UserOf(temporary), WritingUser());
  if (c.earlierFile != Owner::kNoFile) {
    EXPECT_EQ(ReadFile(path), kEarlier);
  }
}

const PrivateCase kPrivateCases[] = {
    {"NoEarlierFile", Owner::kNoFile},
    {"OwnOpenEarlierFile", Owner::kUser},
    {"OthersOpenEarlierFile", Owner::kOther},
};
INSTANTIATE_TEST_SUITE_P(Private, TemporaryFileTest, ::testing::ValuesIn(kPrivateCases), CaseName);

// Another user's earlier file in a shared directory passes nothing on: a directory anyone may
// write gets the new file in its place, with the bits any new file gets; a sticky one lets no one
// but its owner replace it, and it stays as it was.
struct OthersFileCase {
  const char* name;
  mode_t directoryMode;
  int expectedResult;
  FileStep expectedStep;  // on failure
  NameRefusal expectedRefusal;
};
class OthersFileTest : public SafeFileTest, public ::testing::WithParamInterface<OthersFileCase> {};

TEST_P(OthersFileTest, PassesNothingOn) {
  const OthersFileCase& c = GetParam();
  if (!IsRoot()) GTEST_SKIP() << "another user's file needs root";
  ASSERT_EQ(::chmod(dir.c_str(), c.directoryMode), 0);
  Put(path, kEarlier);  // root's, and the write runs as nobody
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  Outcome outcome = WriteAsUser(path, kNew, [] { ::umask(022); });
  ASSERT_TRUE(outcome.ran);
  EXPECT_EQ(outcome.result, c.expectedResult);
  EXPECT_EQ(outcome.refusal, c.expectedRefusal);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
  if (c.expectedResult == 0) {
    EXPECT_EQ(ReadFile(path), kNew);
    EXPECT_EQ(UserOf(path), kNobody);
    EXPECT_EQ(ModeOf(path), 0644u) << std::oct << ModeOf(path);
  } else {
    EXPECT_EQ(outcome.step, c.expectedStep);
    EXPECT_EQ(ReadFile(path), kEarlier);
    EXPECT_EQ(UserOf(path), 0u);
    EXPECT_EQ(ModeOf(path), 0666u);
  }
}

const OthersFileCase kOthersFileCases[] = {
    {"WorldWritableDirectory", 0777, 0, FileStep::kCreate, NameRefusal::kNone},
    {"StickyDirectory", 01777, EPERM, FileStep::kRename, NameRefusal::kOthersFileStays},
};
INSTANTIATE_TEST_SUITE_P(OthersFile, OthersFileTest, ::testing::ValuesIn(kOthersFileCases),
                         CaseName);

// A directory that takes no new file: a plain create-or-truncate would still write an earlier
// file the user may write, so that file is written in place where it is the user's own; nothing
// else is. Another user's file would give its owner the answers.
enum class Earlier { None, Writable, ReadOnly, LinkToWritable, OthersWritable };
struct InPlaceCase {
  const char* name;
  Earlier earlier;
  rlim_t fileSizeLimit;  // 0: none
  int expectedResult;
  FileStep expectedStep;  // on failure
  NameRefusal expectedRefusal;
  std::optional<std::string> expectedContent;  // nullopt: no file of that name
};
class ReadOnlyDirectoryTest : public SafeFileTest,
                              public ::testing::WithParamInterface<InPlaceCase> {};

const std::string kLong(4096, 'x');

TEST_P(ReadOnlyDirectoryTest, WritesWritableFileInPlace) {
  const InPlaceCase& c = GetParam();
  const fs::path target = dir / "target";
  switch (c.earlier) {
    case Earlier::None: break;
    case Earlier::Writable:
      Put(path, kEarlier);
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      ASSERT_NO_FATAL_FAILURE(GiveToTheUser(path));
      break;
    case Earlier::ReadOnly:
      Put(path, kEarlier);
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
      ASSERT_NO_FATAL_FAILURE(GiveToTheUser(path));
      break;
    case Earlier::LinkToWritable:
      Put(target, kEarlier);
      ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
      ASSERT_NO_FATAL_FAILURE(GiveToTheUser(target));
      fs::create_symlink(target, path);
      break;
    case Earlier::OthersWritable:
      if (!IsRoot()) GTEST_SKIP() << "another user's file needs root";
      Put(path, kEarlier);  // root's, and the write runs as nobody
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      break;
  }
  const std::set<std::string> entriesBefore = Entries();
  const ino_t inodeBefore = InodeOf(path);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);

  Outcome outcome = WriteAsUser(path, c.fileSizeLimit ? kLong : kNew, [&] {
    if (c.fileSizeLimit == 0) return;
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(outcome.ran);
  EXPECT_EQ(outcome.result, c.expectedResult);
  if (c.expectedResult != 0) {
    EXPECT_EQ(outcome.step, c.expectedStep);
  }
  EXPECT_EQ(outcome.refusal, c.expectedRefusal);
  EXPECT_EQ(Entries(), entriesBefore);
  if (c.expectedContent) {
    EXPECT_EQ(ReadFile(path), *c.expectedContent);
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
  if (c.earlier == Earlier::Writable || c.earlier == Earlier::OthersWritable) {
    EXPECT_EQ(InodeOf(path), inodeBefore) << "replaced, not written in place";
    EXPECT_EQ(ModeOf(path), 0666u);
  }
  if (c.earlier == Earlier::LinkToWritable) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_EQ(ReadFile(target), kEarlier);
  }
}

constexpr NameRefusal kNoRefusal = NameRefusal::kNone;
const InPlaceCase kInPlaceCases[] = {
    {"WritableFile", Earlier::Writable, 0, 0, FileStep::kCreate, kNoRefusal, kNew},
    {"NoEarlierFile", Earlier::None, 0, EACCES, FileStep::kCreate, NameRefusal::kClosedDirectory,
     std::nullopt},
    {"ReadOnlyFile", Earlier::ReadOnly, 0, EACCES, FileStep::kCreate, NameRefusal::kReadOnlyFile,
     kEarlier},
    {"LinkNotWrittenThrough", Earlier::LinkToWritable, 0, EACCES, FileStep::kCreate,
     NameRefusal::kClosedDirectory, kEarlier},
    {"OthersWritableFileNotWritten", Earlier::OthersWritable, 0, EACCES, FileStep::kCreate,
     NameRefusal::kOthersFileInClosedDirectory, kEarlier},
    // As the plain writer does: the file keeps what reached it.
    {"ShortWrite", Earlier::Writable, 16, kShortWrite, FileStep::kWrite, kNoRefusal,
     std::string(16, 'x')},
};
INSTANTIATE_TEST_SUITE_P(InPlace, ReadOnlyDirectoryTest, ::testing::ValuesIn(kInPlaceCases),
                         CaseName);

// A file size limit makes the write deliver fewer bytes than asked, as a full disk would.
TEST_F(SafeFileTest, ShortWriteKeepsTheEarlierFile) {
  Put(path, kEarlier);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(200);
    FileStep failed = FileStep::kCreate;
    int result = WriteFileReplacing(path, std::string(4096, 'x'), &failed);
    _exit(failed == FileStep::kWrite ? result : 201);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kShortWrite);
  EXPECT_EQ(ReadFile(path), kEarlier);
  EXPECT_EQ(Entries(), std::set<std::string>{"jd-varn.app"});
}

// A full disk is the short write's 101 at whichever step meets it, never the system's ENOSPC.
struct FullDiskCase {
  const char* name;
  const char* tmpfsOptions;
  std::optional<std::string> earlier;
  FileStep expectedStep;
};
class FullDiskTest : public SafeFileTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, ShortWriteKeepsEarlierFile) {
  const FullDiskCase& c = GetParam();
  const std::string tmpfsDir = dir.string();
  Outcome outcome = InChild([&] { return MountSmallDisk(tmpfsDir, c.tmpfsOptions); }, [&] {
    Outcome o;
    if (c.earlier) Put(path, *c.earlier);
    o.result = WriteFileReplacing(path, kNew, &o.step);
    o.earlierKept = c.earlier && ReadFile(path) == *c.earlier;
    std::string names;
    for (const std::string& n : EntriesOf(tmpfsDir)) names += n + " ";
    names.copy(o.entries, sizeof o.entries - 1);
    return o;
  });
  if (!outcome.ran) GTEST_SKIP() << "no tmpfs of its own here (mount or user namespace refused)";
  EXPECT_EQ(outcome.result, kShortWrite);
  EXPECT_EQ(outcome.step, c.expectedStep);
  EXPECT_EQ(std::string(outcome.entries), c.earlier ? "jd-varn.app " : "");
  if (c.earlier) {
    EXPECT_TRUE(outcome.earlierKept);
  }
}

const FullDiskCase kFullDiskCases[] = {
    // The root directory takes the one inode.
    {"NoInodeForFile", "size=64k,nr_inodes=1", std::nullopt, FileStep::kCreate},
    {"NoInodeForTemporary", "size=64k,nr_inodes=2", kEarlier, FileStep::kCreate},
    // The earlier file takes the one page.
    {"NoRoomForBytes", "size=4k", std::string(4096, 'o'), FileStep::kWrite},
};
INSTANTIATE_TEST_SUITE_P(FullDisk, FullDiskTest, ::testing::ValuesIn(kFullDiskCases), CaseName);

TEST_F(SafeFileTest, MissingDirectoryFailsAtCreate) {
  EXPECT_EQ(WriteFileReplacing((dir / "absent" / "jd-varn.app").string(), kNew, &step), ENOENT);
  EXPECT_EQ(step, FileStep::kCreate);
}

}  // namespace
