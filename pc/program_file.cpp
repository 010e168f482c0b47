#include "pc/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__FreeBSD__) || defined(__DragonFly__)
#include <sys/sysctl.h>
#include <sys/types.h>
#elif defined(__NetBSD__)
#include <sys/sysctl.h>
#endif

namespace {

std::string startPath;

// The running file as RecordStartPath opened it, until it is handed over.
struct OpenedAtStart {
  bool recorded = false;
  bool handedOver = false;
  std::string path;
  int fd = -1;
  int error = ENOENT;
};
OpenedAtStart openedAtStart;

// An empty result means the path could not be resolved; callers then keep the unresolved one.
// Given a null buffer, realpath allocates the result, hence the free.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string result = real;
  free(real);
  return result;
}

bool IsExecutableFile(const std::string& path) {
  // Directories often carry execute bits too, so the regular-file test keeps them from matching.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// argv0 made a real path as a shell found it: with a '/' from the working directory, a bare
// name as the first executable regular file of that name in searchPath (':'-separated, an
// empty entry the working directory). A path with a '/' that cannot be resolved is kept as it
// is, for the open to report why; a bare name found nowhere gives an empty path.
std::string ResolveStartPath(const std::string& argv0, const std::string& searchPath) {
  if (argv0.empty()) return {};
  if (argv0.find('/') != std::string::npos) {
    std::string real = RealPath(argv0);
    return real.empty() ? argv0 : real;
  }
  // An empty entry means the current directory: "/bin::/opt" tries /bin, then ".", then /opt.
  for (std::size_t begin = 0;;) {
    const std::size_t end = searchPath.find(':', begin);
    const std::string dir = searchPath.substr(begin, end == std::string::npos ? end : end - begin);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + argv0;
    if (IsExecutableFile(candidate)) {
      std::string real = RealPath(candidate);
      return real.empty() ? candidate : real;
    }
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
}

// The directories a bare name was looked up in: PATH, or when it is unset the system's default,
// which is where execvp looks then.
std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  // confstr counts the terminating 0 in the size it returns, and returns 0 when there is no value,
  // so the empty case must leave before pop_back.
  std::string value(confstr(_CS_PATH, nullptr, 0), '\0');
  if (value.empty()) return {};
  confstr(_CS_PATH, value.data(), value.size());
  value.pop_back();  // the terminating 0
  return value;
}

// A descriptor off the standard ones: a program started with one of them closed must find it
// closed still, never its own file there.
int OffTheStandardDescriptors(int fd) {
  if (fd > STDERR_FILENO) return fd;
  // Takes the lowest free descriptor from 3 up: with standard input closed, open may return 0,
  // which moves to 3 or above.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close may change errno, and RecordStartPath still reads the reason when the move fails.
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

// Where the system says the running file is, or where the start path leads.
std::string FindRunningFile() {
#if defined(__linux__)
  return FindExecutable("/proc/self/exe", startPath, SearchPath());
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1);
  if (_NSGetExecutablePath(path.data(), &size) == 0) {
    std::string real = RealPath(path.data());
    return real.empty() ? std::string(path.data()) : real;
  }
  return ResolveStartPath(startPath, SearchPath());
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#if defined(__NetBSD__)
  int mib[4] = {CTL_KERN, KERN_PROC_ARGS, -1, KERN_PROC_PATHNAME};
#else
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
#endif
  size_t size = 0;
  if (sysctl(mib, 4, nullptr, &size, nullptr, 0) == 0) {
    std::vector<char> path(size + 1);
    if (sysctl(mib, 4, path.data(), &size, nullptr, 0) == 0) return path.data();
  }
  return ResolveStartPath(startPath, SearchPath());
#else
  return ResolveStartPath(startPath, SearchPath());
#endif
}

}  // namespace

void RecordStartPath(const char* argv0) {
  startPath = argv0 ? argv0 : "";
  // On a repeated call the earlier descriptor is closed only if nobody took it; once handed over
  // it belongs to the taker.
  if (openedAtStart.fd >= 0 && !openedAtStart.handedOver) close(openedAtStart.fd);
  openedAtStart = {};
  openedAtStart.path = FindRunningFile();
  int fd = open(openedAtStart.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) fd = OffTheStandardDescriptors(fd);
  openedAtStart.fd = fd;
  openedAtStart.error = fd < 0 ? errno : 0;
  openedAtStart.recorded = true;
}

bool TakeFileOpenedAtStart(const std::string& path, int* fd) {
  if (!openedAtStart.recorded || openedAtStart.handedOver || path != openedAtStart.path) {
    return false;
  }
  // A failed open is handed over as well: the caller gets true, -1 in *fd and the saved error in
  // errno.
  openedAtStart.handedOver = true;
  *fd = openedAtStart.fd;
  errno = openedAtStart.error;
  return true;
}

std::string ExecutablePath() {
  return openedAtStart.recorded ? openedAtStart.path : FindRunningFile();
}

std::string FindExecutable(const std::string& procExe, const std::string& argv0,
                           const std::string& searchPath) {
  struct stat st {};
  // lstat examines the link itself, so it counts even when its target cannot be reached.
  if (!procExe.empty() && lstat(procExe.c_str(), &st) == 0) return procExe;
  return ResolveStartPath(argv0, searchPath);
}
