// A program in a pseudo-terminal seen through a link of limited rate, read by libvterm: the pty
// read at the link's rate (the program feels the back-pressure at once), or drained at once into
// a buffer that the link delivers at its rate (as ssh over a modest line does: the program feels
// nothing until the buffer is full). The test terminal answers as the options' personality does,
// when the query reaches it, after the link's delay, as a real terminal would.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/pty_terminal.h"
#include "tests/support/emulator.h"

struct WriteClock;

struct Link {
  std::string name;
  double bytesPerSecond = 0;  // 0: no limit, the local terminal
  std::size_t buffer = 0;     // bytes the link holds; 0: the pty itself is read at the rate
};

// What the terminal had been shown when a frame ended there, for figures between two moments.
struct LinkMark {
  long frames = -1;         // frames ended so far (CSI ?2026l); -1: not known
  uint64_t bytes = 0;       // bytes that had reached the terminal
  long visibleChanges = 0;  // of them, the frames that changed the colours on the screen
  bool changed = false;     // this frame was one of them
  double lagMs = -1;        // this frame reached the terminal so long after the program wrote it
};

class LinkTerminal {
 public:
  LinkTerminal(Link link, std::string preload);
  ~LinkTerminal();
  LinkTerminal(const LinkTerminal&) = delete;
  LinkTerminal& operator=(const LinkTerminal&) = delete;

  // The same as PtyTerminal's, for the whole run's script; the terminal acts as options.answers.
  bool start(const e2e::PtyOptions& options);
  const std::string& error() const { return error_; }
  bool send(std::string_view bytes);
  void pump(std::chrono::milliseconds duration);
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Waits for the program to end and the link to deliver everything it wrote.
  std::optional<e2e::ExitStatus> waitExit(std::chrono::milliseconds timeout);
  e2e::Cell cellAt(int column, int row) const;
  std::string textAt(int column, int row, int length) const;
  std::string screenText() const;
  e2e::Position cursor() const;
  bool cursorVisible() const { return vt_->cursorVisible(); }
  const std::string& output() const { return delivered_; }  // what reached the terminal

  LinkMark mark() const { return mark_; }
  // The program's CPU time so far, user and kernel, in nanoseconds; -1 when it cannot be read.
  int64_t programCpuNanos() const;
  // After waitExit: the program's CPU time from its rusage, and when the last byte arrived.
  double cpuMs() const { return cpuMs_; }
  std::chrono::steady_clock::time_point lastDelivery() const { return lastDelivery_; }
  long statusAnswers() const { return vt_ ? vt_->statusAnswers() : 0; }
  long paletteAnswers() const { return vt_ ? vt_->paletteAnswers() : 0; }

 private:
  void Step(std::chrono::steady_clock::time_point deadline);
  void Read();
  void Deliver();
  void Feed(const char* bytes, std::size_t n);
  void FrameEnded();
  void Answer(std::string_view bytes);  // writes what the terminal says back to the program
  void Reap(bool wait);
  double WrittenAt(uint64_t offset) const;  // seconds on the steady clock; -1 unknown
  bool Finished() const { return status_ && streamEnded_ && fifoHead_ == fifo_.size(); }

  Link link_;
  std::string preload_;
  std::string error_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::unique_ptr<term::Emulator> vt_;
  std::optional<e2e::ExitStatus> status_;
  double cpuMs_ = 0;
  bool streamEnded_ = false;  // the pty's slave side is closed and everything was read

  std::string fifo_;  // read from the pty, not yet delivered: bytes from fifoHead_ on
  std::size_t fifoHead_ = 0;
  double credit_ = 0;      // bytes the link may deliver now
  double creditAt_ = 0;    // seconds, when credit_ was brought up to date
  std::string delivered_;  // every byte that reached the terminal
  std::chrono::steady_clock::time_point lastDelivery_{};

  const std::function<bool()>* watch_ = nullptr;
  bool watchMatched_ = false;
  LinkMark mark_{};
  uint64_t brightness_ = 0;

  std::string clockPath_;
  WriteClock* clock_ = nullptr;
};
