// The pictures appended to the program's own file, behind a trailer of entry sizes:
//   entries back to back | N x int32 LE sizes | N (1 byte) | "1.0_ZOL!_" 0
// Entry 1 is the whole file, entries 2..N+1 the stored ones; positions follow from the sizes,
// counted back from the size list. The entries are read through the descriptor the index was
// built from, never by path again: the file there may have been deleted or replaced since.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using ResourceNumber = uint8_t;

struct ResourceIndex {
  int32_t sizes[256];
  int32_t offsets[256];
  uint8_t highestNumber;
  bool built;
  std::string executablePath;  // kept whole, however long: a cut path would not open
  int file = -1;  // executablePath as opened when the index was built; -1 before, or when unsound
};

extern ResourceIndex resourceIndex;

inline constexpr char kTrailerMagic[10] = {'1', '.', '0', '_', 'Z', 'O', 'L', '!', '_', '\0'};
inline constexpr int16_t kResultDone = 0;
inline constexpr int16_t kResultNothing = -1;
inline constexpr int16_t kResultNoMagic = static_cast<int16_t>(0xFF01);

// Appends the trailer that BuildResourceIndex reads to a file whose entries are already in it.
// Inline, so that the packer, which links nothing of the program, writes it with this same code.
inline void AppendTrailer(std::vector<uint8_t>& file, const std::vector<int32_t>& sizes) {
  for (int32_t size : sizes) {
    const auto bits = static_cast<uint32_t>(size);  // little-endian
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  file.push_back(static_cast<uint8_t>(sizes.size()));
  file.insert(file.end(), kTrailerMagic, kTrailerMagic + sizeof kTrailerMagic);
}

// Empties the index (closing a file it held) and names the running program's file.
void InitResourceIndex();
// Reads the trailer of executablePath, the file the program opened at start-up where that is
// the one, and on success keeps it open in the index. A program file that cannot be opened ends
// the run with a run-time error: 2 not found (or no path), 3 a part of the path not a
// directory, 4 no file handle free, 5 access denied.
int16_t BuildResourceIndex();
// Ends the run with "FATAL ERROR: Executable is corrupted!!" unless the trailer is sound.
void CheckExecutable();

// Reads `count` bytes of the entry from `offset` on (count 0 or above the size: the size) into
// destination; never more than the destination holds. -1 when the entry is absent, its position
// lies before the start of the file, or the index holds no file.
int16_t LoadResource(ResourceNumber number, std::span<uint8_t> destination, uint16_t offset,
                     uint16_t count);
// LoadResource with the low 16 bits of offset and count; the result is dropped.
void FetchResource(ResourceNumber number, std::span<uint8_t> destination, int32_t offset,
                   int32_t count);
