#include "output/safe_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Names already taken by another run are skipped; this many tries is plenty.
constexpr int kTempNameTries = 100;
unsigned tempCounter = 0;

// Until every byte is in it, no one but the user may open the temporary file: a descriptor
// opened by anyone else would read the answers, and keep reading whatever comes after.
constexpr mode_t kPrivateMode = 0600;
// A new name gets 0666 less the umask, as any newly created file does.
constexpr mode_t kNewFileMode = 0666;
// What an earlier file passes on: setuid, setgid and sticky are not for a text file.
constexpr mode_t kPermissionBits = 0777;

// A PC reported a full disk as a short write, whichever step met it; so does this system, and
// for a file-size limit too.
int Fail(FileStep step, int number, FileStep* failedStep) {
  if (number == ENOSPC || number == EDQUOT || number == EFBIG) number = kShortWrite;
  if (failedStep) *failedStep = step;
  return number;
}

int Refuse(FileStep step, int number, NameRefusal why, FileStep* failedStep,
           NameRefusal* refusal) {
  if (refusal) *refusal = why;
  return Fail(step, number, failedStep);
}

// There is no call that only reads the umask; the program runs one thread, so setting it back at
// once is safe.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

// A write that delivers less than asked ends the file (short write).
int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (static_cast<std::size_t>(n) != left) return kShortWrite;
    left = 0;
  }
  return 0;
}

// Writes the bytes, gives the file its final bits (finalMode, or none when negative), syncs and
// closes fd, closed whatever happened; returns 0 or the error with its step in *step. The
// close's error counts only when nothing failed before it.
int WriteSyncClose(int fd, std::string_view bytes, int finalMode, FileStep* step) {
  *step = FileStep::kWrite;
  int error = WriteAll(fd, bytes);
  // Complete now, so it may be as open as it will be under its name. A file system that keeps
  // no modes may refuse: the file then stays narrower, which is safe.
  if (error == 0 && finalMode >= 0) (void)::fchmod(fd, static_cast<mode_t>(finalMode));
  if (error == 0) {
    *step = FileStep::kSync;
    if (::fsync(fd) != 0) error = errno;
  }
  int closeError = ::close(fd) != 0 ? errno : 0;
  if (error == 0 && closeError != 0) {
    *step = FileStep::kClose;
    error = closeError;
  }
  return error;
}

// A directory that takes no new entry (no write permission, or immutable) may still hold a file
// the user may write, which a plain create-or-truncate would write.
bool RefusesNewEntries(int createError) { return createError == EACCES || createError == EPERM; }

// The plain writer's way: truncate and write the earlier file itself. Never through a link.
int WriteInPlace(const std::string& path, std::string_view bytes, FileStep* failedStep) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(FileStep::kCreate, errno, failedStep);
  FileStep step = FileStep::kWrite;
  int error = WriteSyncClose(fd, bytes, -1, &step);
  return error == 0 ? 0 : Fail(step, error, failedStep);
}

// Why a rename over the name failed, where the name is what stands in the way.
NameRefusal RenameRefusal(int error, const std::string& dir, const std::string& path) {
  if (error == EISDIR) return NameRefusal::kDirectoryInTheWay;
  if (error != EPERM && error != EACCES) return NameRefusal::kNone;
  // In a sticky directory only the owner of an entry (or of the directory) may replace it.
  struct stat directory, entry;
  if (::stat(dir.empty() ? "." : dir.c_str(), &directory) != 0 ||
      ::lstat(path.c_str(), &entry) != 0) {
    return NameRefusal::kNone;
  }
  const bool others = entry.st_uid != ::geteuid() && directory.st_uid != ::geteuid();
  return (directory.st_mode & S_ISVTX) && others ? NameRefusal::kOthersFileStays
                                                 : NameRefusal::kNone;
}

// The directory entry now names the new file; make that last too. Too late to fail over it.
void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace {

// From the first byte to the rename, a hang-up or a kill waits: the signal is delivered once the
// whole file stands under its name (or the write has failed), never between, where it would leave
// only the hidden temporary file. A write to a local disk ends by itself.
struct EndingSignalsHeld {
  sigset_t before;
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
};

}  // namespace

int WriteFileReplacing(const std::string& path, std::string_view bytes, FileStep* failedStep,
                       NameRefusal* refusal) {
  const EndingSignalsHeld held;
  if (refusal) *refusal = NameRefusal::kNone;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  // Only a regular file counts as an earlier file; a link of that name is simply replaced.
  struct stat existing;
  const bool earlierFile = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  // Creating over a read-only file fails; replacing it by rename would not, so ask first.
  if (earlierFile && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
      errno == EACCES) {
    return Refuse(FileStep::kCreate, EACCES, NameRefusal::kReadOnlyFile, failedStep, refusal);
  }
  // Another user's file has its bits for that user's purposes, perhaps to read what is put there.
  const bool ownEarlierFile = earlierFile && existing.st_uid == ::geteuid();
  // The applicant can always read and write their own answers back: a mask that takes that too
  // (emscripten's starts at 0777) would leave a file nobody may open.
  const mode_t mode = ownEarlierFile ? existing.st_mode & kPermissionBits
                                     : (kNewFileMode & ~CurrentUmask()) | S_IRUSR | S_IWUSR;

  std::string temp;
  int fd = -1;
  int createError = EEXIST;
  for (int i = 0; i < kTempNameTries && createError == EEXIST; ++i) {
    temp = dir + "." + name + "." + std::to_string(::getpid()) + "." +
           std::to_string(tempCounter++) + ".tmp";
    fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, kPrivateMode);
    createError = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    if (!RefusesNewEntries(createError)) return Fail(FileStep::kCreate, createError, failedStep);
    if (ownEarlierFile) return WriteInPlace(path, bytes, failedStep);
    const NameRefusal why =
        earlierFile ? NameRefusal::kOthersFileInClosedDirectory : NameRefusal::kClosedDirectory;
    return Refuse(FileStep::kCreate, createError, why, failedStep, refusal);
  }

  FileStep step = FileStep::kWrite;
  int error = WriteSyncClose(fd, bytes, static_cast<int>(mode), &step);
  NameRefusal why = NameRefusal::kNone;
  if (error == 0) {
    step = FileStep::kRename;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      error = errno;
      why = RenameRefusal(error, dir, path);
    }
  }
  if (error != 0) {
    ::unlink(temp.c_str());
    return Refuse(step, error, why, failedStep, refusal);
  }
  SyncDirectory(dir);
  return 0;
}
