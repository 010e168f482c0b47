// Any bytes as the program's own file: the trailer is read, then every entry number is loaded
// with a few offsets and counts. A load never writes past its destination (the heap buffers are
// exactly as long as the span, so AddressSanitizer sees any overrun), delivers the file's own
// bytes from the entry's position, and leaves the rest of the destination alone.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "display/console.h"
#include "fuzz/fuzz_check.h"
#include "resources/resource_loader.h"
#include "tests/test_pc/test_host.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;
constexpr size_t kDestination = 4000;

const uint8_t* UntouchedBytes() {
  static const std::array<uint8_t, kDestination> bytes = [] {
    std::array<uint8_t, kDestination> b;
    b.fill(kUntouched);
    return b;
  }();
  return bytes.data();
}

// One file per process, rewritten for every input. It is unlinked at once and reached through
// its descriptor, so a crashed run leaves nothing behind in /tmp.
struct ProgramFile {
  int fd = -1;
  std::string path;
};

const ProgramFile& File() {
  static const ProgramFile file = [] {
    char name[] = "/tmp/varn-trailer-fuzz-XXXXXX";
    ProgramFile f;
    f.fd = mkstemp(name);
    FUZZ_CHECK(f.fd >= 0);
    unlink(name);
    f.path = "/proc/self/fd/" + std::to_string(f.fd);
    return f;
  }();
  return file;
}

void WriteFile(const uint8_t* data, size_t size) {
  const int fd = File().fd;
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
}

// Heap blocks of exactly the destination's length, kept for the whole run.
uint8_t* Destination(size_t length) {
  static std::map<size_t, std::unique_ptr<uint8_t[]>> blocks;
  std::unique_ptr<uint8_t[]>& block = blocks[length];
  if (!block) block.reset(new uint8_t[length]);
  return block.get();
}

struct Load {
  uint16_t offset;
  uint16_t count;
  size_t destination;
};

void CheckLoad(ResourceNumber number, const Load& load, const uint8_t* file, size_t fileSize) {
  uint8_t* buffer = Destination(load.destination);
  std::memset(buffer, kUntouched, load.destination);
  const int32_t size = resourceIndex.sizes[number];
  const int64_t position = int64_t{resourceIndex.offsets[number]} + load.offset;

  int16_t result = LoadResource(number, std::span<uint8_t>(buffer, load.destination),
                                load.offset, load.count);
  FUZZ_CHECK(result == kResultDone || result == kResultNothing);
  FUZZ_CHECK(result == kResultNothing || size != 0);
  FUZZ_CHECK(result == kResultNothing || position >= 0);

  // At most the count (0 or above the entry's size: the size) and the destination's length.
  uint64_t wanted = (load.count == 0 || load.count > static_cast<uint32_t>(size))
                        ? static_cast<uint32_t>(size)
                        : load.count;
  uint64_t limit = result == kResultNothing ? 0 : wanted;
  if (limit > load.destination) limit = load.destination;
  uint64_t inFile = 0;
  if (result == kResultDone && position < static_cast<int64_t>(fileSize)) {
    inFile = fileSize - static_cast<uint64_t>(position);
  }
  if (inFile > limit) inFile = limit;
  if (inFile > 0) FUZZ_CHECK(std::memcmp(buffer, file + position, inFile) == 0);
  FUZZ_CHECK(std::memcmp(buffer + inFile, UntouchedBytes(), load.destination - inFile) == 0);
}

void Examine(const uint8_t* data, size_t size) {
  InitResourceIndex();
  resourceIndex.executablePath = File().path;
  const int16_t result = BuildResourceIndex();
  FUZZ_CHECK(result == kResultDone || result == kResultNothing || result == kResultNoMagic);
  FUZZ_CHECK(resourceIndex.built == (result == kResultDone));
  FUZZ_CHECK(resourceIndex.sizes[0] == 0);
  FUZZ_CHECK(resourceIndex.sizes[1] == static_cast<int32_t>(size));
  if (result == kResultDone) {
    FUZZ_CHECK(size >= sizeof kTrailerMagic + 1);
    FUZZ_CHECK(resourceIndex.highestNumber == data[size - sizeof kTrailerMagic - 1] + 1);
  }

  // One load whose offset and count come from the file's first bytes, so they vary too.
  const uint16_t offset = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
  const uint16_t count = size >= 4 ? static_cast<uint16_t>(data[2] | data[3] << 8) : 0;
  const Load loads[] = {
      {0, 0, kDestination},      {1, 1, kDestination}, {0xFFFF, 0xFFFF, kDestination},
      {offset, count, kDestination}, {0, 0, 7},
  };
  for (int number = 0; number <= 255; ++number) {
    // An absent entry opens nothing; one load shows it stays so.
    const bool present = resourceIndex.sizes[number] != 0;
    for (const Load& load : loads) {
      CheckLoad(static_cast<ResourceNumber>(number), load, data, size);
      if (!present) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(data, size);
  TestHost host;
  StartTestPc(host);
  // A system error ends the run with the run-time error report; on a readable regular file
  // there is none to have.
  int code = RunUntilExit([&] {
    Examine(data, size);
  });
  FUZZ_CHECK(code == -1);
  return 0;
}
