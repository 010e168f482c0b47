/*
 * Asks each system in its own way for the running program's path, and turns a failed lookup into
 * an empty string.
 */
#include "platform/program_file.h"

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
#include <unistd.h>

std::string ExecutablePath() {
#if defined(__linux__)
  if (access("/proc/self/exe", R_OK) == 0) return "/proc/self/exe";
  return {};
#elif defined(__APPLE__)
  uint32_t size = 0;
  // With no buffer this call only sets size to the length needed.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1);
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  // Resolves symbolic links into a malloc'd string, freed below; if that fails, the unresolved
  // path still serves.
  char* real = realpath(path.data(), nullptr);
  if (!real) return path.data();
  std::string result = real;
  free(real);
  return result;
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#if defined(__NetBSD__)
  int mib[4] = {CTL_KERN, KERN_PROC_ARGS, -1, KERN_PROC_PATHNAME};
#else
  // The -1 means the calling process; NetBSD takes it before the name.
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
#endif
  size_t size = 0;
  if (sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0) return {};
  std::vector<char> path(size + 1);
  if (sysctl(mib, 4, path.data(), &size, nullptr, 0) != 0) return {};
  return path.data();
#else
  return {};
#endif
}
