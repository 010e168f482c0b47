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

int Fail(FileStep step, int number, FileStep* failedStep) {
  if (failedStep) *failedStep = step;
  return number;
}

// A write that delivers less than asked ends the file (short write); so does a full disk,
// which this system reports as an error where a PC delivered fewer bytes.
int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) return kShortWrite;
      return errno;
    }
    if (static_cast<std::size_t>(n) != left) return kShortWrite;
    left = 0;
  }
  return 0;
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

  // Creating over a read-only file fails; replacing it by rename would not, so ask first.
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return Fail(FileStep::Create, EACCES, failedStep);
  }

  // Mode 0666 so that the umask decides, as for any newly created file.
  std::string temp;
  int fd = -1;
  int createError = EEXIST;
  for (int i = 0; i < kTempNameTries && createError == EEXIST; ++i) {
    temp = dir + "." + name + "." + std::to_string(::getpid()) + "." +
           std::to_string(tempCounter++) + ".tmp";
    fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    createError = fd < 0 ? errno : 0;
  }
  if (fd < 0) return Fail(FileStep::Create, createError, failedStep);

  FileStep step = FileStep::Write;
  int error = WriteAll(fd, bytes);
  if (error == 0) {
    step = FileStep::Sync;
    if (::fsync(fd) != 0) error = errno;
  }
  // Closed whatever happened; its error counts only when nothing failed before it.
  int closeError = ::close(fd) != 0 ? errno : 0;
  if (error == 0 && closeError != 0) {
    step = FileStep::Close;
    error = closeError;
  }
  if (error == 0) {
    step = FileStep::Rename;
    if (::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  }
  if (error != 0) {
    ::unlink(temp.c_str());
    return Fail(step, error, failedStep);
  }
  SyncDirectory(dir);
  return 0;
}
