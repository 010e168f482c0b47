#include "output/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Names already taken by another run are skipped; this many tries is plenty.
constexpr int kTempNameTries = 100;
unsigned tempCounter = 0;

// A new name gets 0666 so that the umask decides, as for any newly created file.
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

// Writes the bytes, syncs and closes fd, closed whatever happened; returns 0 or the error with
// its step in *step. The close's error counts only when nothing failed before it.
int WriteSyncClose(int fd, std::string_view bytes, FileStep* step) {
  *step = FileStep::kWrite;
  int error = WriteAll(fd, bytes);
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
  int error = WriteSyncClose(fd, bytes, &step);
  return error == 0 ? 0 : Fail(step, error, failedStep);
}

// The directory entry now names the new file; make that last too. Too late to fail over it.
void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int WriteFileReplacing(const std::string& path, std::string_view bytes, FileStep* failedStep) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  // Only a regular file counts as an earlier file; a link of that name is simply replaced.
  struct stat existing;
  const bool earlierFile = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  // Creating over a read-only file fails; replacing it by rename would not, so ask first.
  if (earlierFile && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
      errno == EACCES) {
    return Fail(FileStep::kCreate, EACCES, failedStep);
  }
  const mode_t mode = earlierFile ? existing.st_mode & kPermissionBits : kNewFileMode;

  std::string temp;
  int fd = -1;
  int createError = EEXIST;
  for (int i = 0; i < kTempNameTries && createError == EEXIST; ++i) {
    temp = dir + "." + name + "." + std::to_string(::getpid()) + "." +
           std::to_string(tempCounter++) + ".tmp";
    fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    createError = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    if (earlierFile && RefusesNewEntries(createError)) return WriteInPlace(path, bytes, failedStep);
    return Fail(FileStep::kCreate, createError, failedStep);
  }
  // The umask may have cut the earlier file's bits; give them back before any byte is written.
  // A file system that keeps no modes may refuse: the file then stays narrower, which is safe.
  if (earlierFile) (void)::fchmod(fd, mode);

  FileStep step = FileStep::kWrite;
  int error = WriteSyncClose(fd, bytes, &step);
  if (error == 0) {
    step = FileStep::kRename;
    if (::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  }
  if (error != 0) {
    ::unlink(temp.c_str());
    return Fail(step, error, failedStep);
  }
  SyncDirectory(dir);
  return 0;
}
