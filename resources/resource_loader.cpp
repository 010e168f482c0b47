#include "resources/resource_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "display/console.h"
#include "pc/program_file.h"

ResourceIndex resourceIndex;

namespace {

constexpr uint16_t kLoaderSegment = 0x1000;
constexpr CodeLocation kOpenAt{kLoaderSegment, 0x0032};
constexpr CodeLocation kLengthAt{kLoaderSegment, 0x0058};
constexpr CodeLocation kReadAt{kLoaderSegment, 0x009A};
constexpr CodeLocation kLoadReadAt{kLoaderSegment, 0x0141};
constexpr CodeLocation kCloseAt{kLoaderSegment, 0x0187};

constexpr int64_t kMagicLength = sizeof kTrailerMagic;

[[noreturn]] void Fail(CodeLocation where) { RunTimeError(errno ? errno : 5, where); }

// The program's own file failing to open at start-up is reported with the PC's small numbers for
// these faults, the start-up exit codes of docs/varngen.6; other errors keep errno.
struct OpenFault {
  int error;
  int number;
};
constexpr OpenFault kOpenFaults[] = {
    {ENOENT, 2},   // file not found; also no path at all
    {ENOTDIR, 3},  // path not found
    {EMFILE, 4},   // too many open files
    {ENFILE, 4},
    {EACCES, 5},  // access denied
    {EPERM, 5},
};

[[noreturn]] void FailOpen() {
  const int error = errno;
  for (const OpenFault& f : kOpenFaults) {
    if (f.error == error) RunTimeError(f.number, kOpenAt);
  }
  Fail(kOpenAt);
}

// Reads up to n bytes at position; returns how many were delivered. A system failure ends the run.
int64_t ReadAt(int fd, int64_t position, void* into, int64_t n, CodeLocation where) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(into);
  while (done < n) {
    ssize_t r = pread(fd, p + done, static_cast<size_t>(n - done), static_cast<off_t>(position + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(where);
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

void Close(int fd) {
  if (close(fd) != 0 && errno != EINTR) Fail(kCloseAt);
}

int32_t LittleEndian32(const uint8_t b[4]) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// A rebuilt or emptied index gives its file back; an error closing a file only read means nothing.
void LetGoOfFile() {
  if (resourceIndex.file >= 0) close(resourceIndex.file);
  resourceIndex.file = -1;
}

// The file the program opened at start-up where executablePath is that one, otherwise opened now.
int OpenProgramFile() {
  int fd = -1;
  if (TakeFileOpenedAtStart(resourceIndex.executablePath, &fd)) return fd;
  return open(resourceIndex.executablePath.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

void InitResourceIndex() {
  LetGoOfFile();
  std::memset(resourceIndex.sizes, 0, sizeof resourceIndex.sizes);
  std::memset(resourceIndex.offsets, 0, sizeof resourceIndex.offsets);
  resourceIndex.highestNumber = 0;
  resourceIndex.built = false;
  resourceIndex.executablePath = ExecutablePath();
}

int16_t BuildResourceIndex() {
  LetGoOfFile();
  int16_t result = kResultNothing;
  int fd = OpenProgramFile();
  if (fd < 0) FailOpen();
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) Fail(kLengthAt);
  // A file past 2 GiB cannot be this program; its length does not fit the index.
  const int64_t length = end;
  if (length > INT32_MAX) {
    Close(fd);
    return kResultNothing;
  }
  resourceIndex.sizes[1] = static_cast<int32_t>(length);

  char magic[kMagicLength];
  if (length < kMagicLength || ReadAt(fd, length - kMagicLength, magic, kMagicLength, kReadAt) != kMagicLength ||
      std::memcmp(magic, kTrailerMagic, kMagicLength) != 0) {
    Close(fd);
    return kResultNoMagic;
  }

  uint8_t count = 0;
  const int64_t countAt = length - kMagicLength - 1;
  // A count of 255 would number an entry 256, which no table holds: a damaged trailer.
  if (countAt < 0 || ReadAt(fd, countAt, &count, 1, kReadAt) != 1 || count == 255) {
    Close(fd);
    return result;
  }

  const int64_t listAt = countAt - 4 * int64_t{count};
  for (int k = 0; k < count; ++k) {
    uint8_t bytes[4];
    int64_t at = listAt + 4 * k;
    if (at < 0 || ReadAt(fd, at, bytes, 4, kReadAt) != 4) {
      Close(fd);
      return result;
    }
    resourceIndex.sizes[k + 2] = LittleEndian32(bytes);
  }

  if (count >= 1) {
    // Positions are signed 32-bit like the sizes; a damaged trailer may make them wrap, so the
    // subtraction is done unsigned.
    auto sub = [](int64_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); };
    resourceIndex.offsets[count + 1] = sub(listAt, resourceIndex.sizes[count + 1]);
    for (int i = count; i >= 2; --i) {
      resourceIndex.offsets[i] = sub(resourceIndex.offsets[i + 1], resourceIndex.sizes[i]);
    }
  }
  resourceIndex.highestNumber = static_cast<uint8_t>(count + 1);
  resourceIndex.built = true;
  resourceIndex.file = fd;  // the screens come from this file, whatever the path names later
  return kResultDone;
}

void CheckExecutable() {
  if (BuildResourceIndex() == kResultDone) return;
  WriteText("FATAL ERROR: Executable is corrupted!!");
  WriteLineEnd();
  ExitProgram(1);
}

int16_t LoadResource(ResourceNumber number, std::span<uint8_t> destination, uint16_t offset,
                     uint16_t count) {
  const int32_t size = resourceIndex.sizes[number];
  if (size == 0 || resourceIndex.file < 0) return kResultNothing;
  const int64_t position = int64_t{resourceIndex.offsets[number]} + offset;
  if (position < 0) return kResultNothing;
  // A negative size from a damaged trailer is "above" any count, as its unsigned value is.
  int64_t n = (count == 0 || count > static_cast<uint32_t>(size)) ? static_cast<uint32_t>(size) : count;
  if (n > static_cast<int64_t>(destination.size())) n = static_cast<int64_t>(destination.size());
  ReadAt(resourceIndex.file, position, destination.data(), n, kLoadReadAt);
  return kResultDone;
}

void FetchResource(ResourceNumber number, std::span<uint8_t> destination, int32_t offset,
                   int32_t count) {
  (void)LoadResource(number, destination, static_cast<uint16_t>(offset), static_cast<uint16_t>(count));
}
