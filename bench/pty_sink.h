// A pseudo-terminal that a frame writer draws into, with its master side drained on a thread of
// its own into libvterm, so that the writer never stalls and its frames can be checked after.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "terminal/frame.h"
#include "tests/support/emulator.h"


class PtySink {
 public:
  PtySink() = default;
  ~PtySink();
  PtySink(const PtySink&) = delete;
  PtySink& operator=(const PtySink&) = delete;

  // An 80x25 pty in raw mode, so the bytes read are the bytes written. False with error() set.
  bool Open();
  const std::string& error() const { return error_; }
  int slave() const { return slave_; }

  // Waits until everything written so far has been read; returns the bytes read in all.
  std::size_t Drained();

  // Cells that the test terminal shows differently from the frame: glyph, and each colour the cell's
  // glyph lets show. Call after Drained().
  int WrongCells(const Frame& frame);

 private:
  void Read();
  void Feed(const char* bytes, std::size_t n);

  std::string error_;
  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<term::Emulator> vt_;
  std::mutex vtMutex_;
  std::atomic<std::size_t> bytes_{0};
  std::string held_;  // a tail that may be the start of a colon-form colour, see Feed
  std::thread reader_;
};

// Writes all of bytes to fd, looping on partial writes.
void WriteAllTo(int fd, const char* bytes, std::size_t n);
