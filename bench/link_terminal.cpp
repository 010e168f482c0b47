/*
 * Runs a program on a pseudo-terminal and plays its output through a link of limited rate into a
 * libvterm screen. Step drives it all: it earns credit, Read queues bytes from the pty, Deliver
 * spends the credit, and Feed passes the bytes to the emulator, returns its answers and marks each
 * frame end. send, pump, waitFor and waitExit move the link on only by calling Step, so the link
 * stands still between those calls. A log shared with the program dates its writes, from which a
 * frame's lag follows.
 */
#include "bench/link_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "bench/vterm_palette.h"
#include "bench/write_clock.h"
#include "pc/cp437.h"

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}
double Now() { return Seconds(Clock::now()); }

// A frame's start and end, as the program writes them.
constexpr std::string_view kFrameEnd = "\x1b[?2026l";
// Both markers are eight bytes long, so Feed can compare one sliding window with either.
constexpr std::string_view kFrameStart = "\x1b[?2026h";

// How many bytes at the end of text begin a UTF-8 character that is not complete.
std::size_t UnfinishedUtf8(std::string_view text) {
  // Three bytes back are enough, since an unfinished character has at most three. For a tail of E2
  // 96, the first step skips the continuation byte 96, the second finds E2 with length 3 against 2
  // bytes present, and the result is 2.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

struct LinkTerminal::Vt {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  // The palette before the program runs: start fills it once, before the fork.
  VTermColor defaults[256];
  std::string answers;  // what the emulator says back, not yet written to the program
  LinkTerminal* owner = nullptr;

  // The user pointer is the LinkTerminal here but the Vt in Output and Osc. Each cast must match
  // what start registers, because the compiler cannot check it.
  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<LinkTerminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) t->cursorVisible_ = val->boolean != 0;
    return 1;
  }
  static void Output(const char* bytes, std::size_t n, void* user) {
    auto* vt = static_cast<Vt*>(user);
    const std::string_view said(bytes, n);
    // The reply to a status query is ESC [ 0 n. Testing only the tail counts it even if its
    // beginning came in an earlier call.
    if (said.size() >= 2 && said.substr(said.size() - 2) == "0n") ++vt->owner->statusAnswers_;
    vt->answers.append(bytes, n);
  }
  static int Osc(const char* command, std::size_t length, void* user) {
    auto* vt = static_cast<Vt*>(user);
    const std::string_view text(command, length);
    // Without a semicolon, as in a bare 104, find gives npos and substr keeps the whole text.
    const std::string_view number = text.substr(0, text.find(';'));
    if (number != "4" && number != "104") return 0;
    if (!vt->owner->answers_.palette) return 1;  // a terminal without a palette ignores both
    int queries = 0;
    ApplyPaletteOsc(vt->state, vt->defaults, text, vt->answers, queries);
    vt->owner->paletteAnswers_ += queries;
    return 1;
  }

  static constexpr VTermScreenCallbacks kCallbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &SetTermProp,
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  static constexpr VTermParserCallbacks kFallbacks = {
      .text = nullptr,
      .control = nullptr,
      .escape = nullptr,
      .csi = nullptr,
      .osc = &Osc,
      .dcs = nullptr,
      .resize = nullptr,
  };
};

LinkTerminal::LinkTerminal(Link link, Answers answers, std::string preload)
    : link_(std::move(link)), answers_(answers), preload_(std::move(preload)) {}

LinkTerminal::~LinkTerminal() {
  // A reaped pid may already belong to another process, so signals go out only while no status is
  // stored. The negative pid reaches the group that login_tty sets up; the second kill covers a
  // child that has not got that far.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
  if (clock_) ::munmap(clock_, sizeof(WriteClock));
  if (!clockPath_.empty()) ::unlink(clockPath_.c_str());
  if (vt_) {
    vterm_free(vt_->vt);
    delete vt_;
  }
}

bool LinkTerminal::start(const e2e::PtyOptions& options) {
  if (options.argv.empty()) {
    error_ = "no program given";
    return false;
  }
  // The log the preloaded library stamps each write in.
  char path[] = "/tmp/varn-write-clock-XXXXXX";
  // ftruncate extends the new file with zero bytes, so the log starts with a count of 0 and the
  // mapping is backed by the file over its full length.
  const int clockFd = ::mkstemp(path);
  if (clockFd < 0 || ::ftruncate(clockFd, sizeof(WriteClock)) != 0) {
    error_ = std::string("write clock: ") + std::strerror(errno);
    return false;
  }
  clockPath_ = path;
  // MAP_SHARED lets stamps made in the program's process show up here. The mapping stays valid
  // after the descriptor is closed.
  void* mapped =
      ::mmap(nullptr, sizeof(WriteClock), PROT_READ | PROT_WRITE, MAP_SHARED, clockFd, 0);
  ::close(clockFd);
  if (mapped == MAP_FAILED) {
    error_ = std::string("mmap: ") + std::strerror(errno);
    return false;
  }
  clock_ = static_cast<WriteClock*>(mapped);

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  vt_ = new Vt;
  vt_->owner = this;
  vt_->vt = vterm_new(options.rows, options.cols);
  vterm_set_utf8(vt_->vt, 1);
  vterm_output_set_callback(vt_->vt, &Vt::Output, vt_);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  vt_->state = vterm_obtain_state(vt_->vt);
  vterm_screen_enable_altscreen(vt_->screen, 1);
  vterm_screen_set_callbacks(vt_->screen, &Vt::kCallbacks, this);
  vterm_screen_reset(vt_->screen, 1);
  vterm_state_set_unrecognised_fallbacks(vt_->state, &Vt::kFallbacks, vt_);
  for (int i = 0; i < 256; ++i) vterm_state_get_palette_color(vt_->state, i, &vt_->defaults[i]);

  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
  // The child applies these in order and a later entry wins. The caller can therefore override
  // TERM or unset it with an empty optional, but cannot displace the two entries added last.
  env.insert(env.end(), options.env.begin(), options.env.end());
  env.push_back({"LD_PRELOAD", preload_});
  env.push_back({kWriteClockVariable, clockPath_});
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which must stay unchanged until execv.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // The child can report a failure only through its exit status: 126 if the terminal or the
    // directory cannot be set up, 127 if execv fails.
    if (::login_tty(slave) != 0) _exit(126);
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)
      _exit(126);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(slave);  // the stream ends when the program's side closes
  pid_ = pid;
  creditAt_ = Now();
  lastDelivery_ = Clock::now();
  return true;
}

void LinkTerminal::Read() {
  static thread_local char buffer[1 << 16];
  while (!streamEnded_) {
    const std::size_t queued = fifo_.size() - fifoHead_;
    std::size_t room = sizeof buffer;
    if (link_.bytesPerSecond > 0) {
      // Buffered: the link takes what it has room for. Unbuffered: the pty is read only as fast
      // as the link delivers.
      const std::size_t allowed =
          link_.buffer > 0 ? link_.buffer : static_cast<std::size_t>(credit_);
      // Queued bytes count against the allowance. With a 256 KiB buffer and 250 KiB queued, at
      // most 6 KiB are read; once the pty fills up as well, the program's writes have to wait.
      room = std::min(room, allowed > queued ? allowed - queued : 0);
    }
    if (room == 0) return;
    const ssize_t n = ::read(master_, buffer, room);
    if (n > 0) {
      fifo_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    streamEnded_ = true;  // EIO: the program's side is closed and everything was read
  }
}

void LinkTerminal::Deliver() {
  std::size_t n = fifo_.size() - fifoHead_;
  // Only whole bytes go out and the fraction stays as credit: 150.7 delivers up to 150 and keeps
  // 0.7.
  if (link_.bytesPerSecond > 0) n = std::min(n, static_cast<std::size_t>(credit_));
  if (n == 0) return;
  if (link_.bytesPerSecond > 0) credit_ -= static_cast<double>(n);
  lastDelivery_ = Clock::now();
  Feed(fifo_.data() + fifoHead_, n);
  fifoHead_ += n;
  // Erasing waits until over 1 MiB is consumed and that is more than half the string, so fewer
  // bytes are moved than dropped.
  if (fifoHead_ > (1u << 20) && fifoHead_ * 2 > fifo_.size()) {
    fifo_.erase(0, fifoHead_);
    fifoHead_ = 0;
  }
}

void LinkTerminal::Feed(const char* bytes, std::size_t n) {
  delivered_.append(bytes, n);
  std::string joined = std::move(heldUtf8_);
  heldUtf8_.clear();
  joined.append(bytes, n);
  // A character cut in two by a delivery is held back until its remaining bytes arrive, so the
  // emulator gets it in one piece.
  const std::size_t usable = joined.size() - UnfinishedUtf8(joined);
  heldUtf8_.assign(joined, usable, std::string::npos);
  // delivered_ already includes the held bytes. With 100 delivered, 2 of them held, and 10 new,
  // the size is 110, joined has 12 and base is 98.
  const uint64_t base = delivered_.size() - joined.size();  // offset of joined[0] in the stream
  std::size_t start = 0;
  for (std::size_t i = 0; i < usable; ++i) {
    // The window is a member, so a marker split between two deliveries is still found.
    frameScan_ += joined[i];
    if (frameScan_.size() > kFrameEnd.size())
      frameScan_.erase(0, frameScan_.size() - kFrameEnd.size());
    if (frameScan_ == kFrameStart) inFrame_ = true;
    if (frameScan_ != kFrameEnd) continue;
    inFrame_ = false;
    // The emulator gets the input only up to this frame's end. The marks and the watcher then see
    // this frame even if the same delivery holds later ones.
    vterm_input_write(vt_->vt, joined.data() + start, i + 1 - start);
    start = i + 1;
    // Replies leave before FrameEnded scans the screen, so the scan does not delay them.
    Answer();
    mark_.lagMs = -1;
    const double written = WrittenAt(base + i + 1);
    if (written >= 0) mark_.lagMs = (Now() - written) * 1000.0;
    mark_.bytes = base + i + 1;
    FrameEnded();
  }
  if (start < usable) {
    vterm_input_write(vt_->vt, joined.data() + start, usable - start);
    Answer();
  }
}

// The sum of the colour components that show: a fade changes it with every step it shows.
void LinkTerminal::FrameEnded() {
  uint64_t sum = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const e2e::Cell cell = cellAt(column, row);
      // A blank hides its foreground and a full block its background. Leaving those out keeps an
      // invisible colour change from counting as a step.
      if (cell.glyph != U' ' && cell.glyph != U'\x00A0') sum += cell.fg.r + cell.fg.g + cell.fg.b;
      if (cell.glyph != U'\x2588') sum += cell.bg.r + cell.bg.g + cell.bg.b;
    }
  }
  mark_.frames = mark_.frames < 0 ? 1 : mark_.frames + 1;
  mark_.changed = sum != brightness_;
  if (mark_.changed) ++mark_.visibleChanges;
  brightness_ = sum;
  // A match is latched, because a later frame in the same delivery may replace the picture before
  // waitFor looks.
  if (watch_ && !watchMatched_) watchMatched_ = (*watch_)();
}

void LinkTerminal::Answer() {
  std::string& said = vt_->answers;
  std::size_t at = 0;
  while (at < said.size()) {
    const ssize_t w = ::write(master_, said.data() + at, said.size() - at);
    if (w > 0) {
      at += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else if (!(w < 0 && errno == EINTR)) {
      // Any other error ends the attempt, and the unsent answers are dropped below.
      break;
    }
  }
  said.clear();
}

double LinkTerminal::WrittenAt(uint64_t offset) const {
  if (!clock_) return -1;
  // The count is cut to the capacity so that the search stays inside the array.
  const uint64_t count =
      std::min<uint64_t>(clock_->count.load(std::memory_order_acquire), WriteClock::kCapacity);
  const WriteClock::Entry* first = clock_->entries;
  const WriteClock::Entry* last = first + count;
  // Finds the first write that ends at or after the offset. With ends at 100, 250 and 400, offset
  // 250 belongs to the second write and 251 to the third; 401 has no stamp and gives -1.
  const WriteClock::Entry* e = std::lower_bound(
      first, last, offset, [](const WriteClock::Entry& x, uint64_t o) { return x.end < o; });
  if (e == last) return -1;
  return static_cast<double>(e->nanos) / 1e9;
}

void LinkTerminal::Reap(bool wait) {
  // A child can be waited for only once, so a stored status ends the matter.
  if (pid_ <= 0 || status_) return;
  int st = 0;
  rusage usage{};
  // wait4 also returns the child's resource usage, from which the CPU time below is taken.
  const pid_t r = ::wait4(pid_, &st, wait ? 0 : WNOHANG, &usage);
  if (r != pid_) return;
  e2e::ExitStatus s;
  if (WIFEXITED(st)) {
    s = e2e::Exited(WEXITSTATUS(st));
  } else {
    s.exited = false;
    s.signal = WTERMSIG(st);
  }
  status_ = s;
  cpuMs_ = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void LinkTerminal::Step(Clock::time_point deadline) {
  const double now = Now();
  if (link_.bytesPerSecond > 0) {
    // Credit for the time passed, no more than 2 ms of it: an idle link saves up nothing.
    const double burst = std::max(link_.bytesPerSecond * 0.002, 1.0);
    // At 100,000 bytes per second the cap is 200 bytes. The floor of 1 lets even a very slow link
    // collect enough for one byte.
    credit_ = std::min(burst, credit_ + (now - creditAt_) * link_.bytesPerSecond);
  }
  creditAt_ = now;
  Read();
  Deliver();
  Reap(false);
  if (Finished()) return;

  const bool limited = link_.bytesPerSecond > 0;
  const std::size_t queued = fifo_.size() - fifoHead_;
  bool wantRead = !streamEnded_;
  if (limited && link_.buffer > 0) wantRead = wantRead && queued < link_.buffer;
  // Without credit the pty must not be polled for input: waiting data would end each poll at once
  // and the loop would spin.
  if (limited && link_.buffer == 0) wantRead = wantRead && credit_ >= 1;
  // Waiting on the link's clock: data queued, or a pty that may only be read later.
  const bool linkWait = limited && (queued > 0 || (!streamEnded_ && !wantRead));
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  // An exit does not wake this poll by itself, so 20 ms bounds the time until Reap looks again. A
  // deadline already past gives 0.
  int timeout = static_cast<int>(std::clamp<long long>(left, 0, 20));
  // Credit above 2 ms worth is lost, so a longer sleep here would push delivery below the link's
  // rate.
  if (linkWait) timeout = std::min(timeout, 1);
  if (streamEnded_ && !status_) timeout = std::min(timeout, 1);  // only the exit to wait for
  pollfd p{master_, static_cast<short>(wantRead ? POLLIN : 0), 0};
  ::poll(&p, 1, timeout);
}

bool LinkTerminal::send(std::string_view bytes) {
  const auto deadline = Clock::now() + milliseconds(5000);
  while (!bytes.empty()) {
    const ssize_t w = ::write(master_, bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    if (Clock::now() > deadline) return false;
    // The program may be blocked on its own output and not reading. Stepping the link drains that
    // output, so the two sides do not wait for each other.
    Step(Clock::now() + milliseconds(10));
  }
  return true;
}

void LinkTerminal::pump(milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline && !Finished()) Step(deadline);
}

bool LinkTerminal::waitFor(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  watch_ = &done;
  watchMatched_ = false;
  // No delivered size equals this value, so the condition is tested at least once even if nothing
  // new arrives.
  std::size_t checked = static_cast<std::size_t>(-1);
  bool matched = false;
  for (;;) {
    if (watchMatched_) {
      matched = true;
      break;
    }
    // Between frames, whenever something new arrived.
    if (!inFrame_ && checked != delivered_.size()) {
      checked = delivered_.size();
      if (done()) {
        matched = true;
        break;
      }
    }
    // The deadline is checked after the condition, so a picture already complete on the screen
    // matches even with a zero timeout.
    if (Finished() || Clock::now() >= deadline) break;
    Step(deadline);
  }
  // The pointer refers to the caller's function and must not outlive this call.
  watch_ = nullptr;
  return matched;
}

std::optional<e2e::ExitStatus> LinkTerminal::waitExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Finished() && Clock::now() < deadline) Step(deadline);
  if (!Finished()) return std::nullopt;
  return status_;
}

int64_t LinkTerminal::programCpuNanos() const {
  // The proc entry disappears once the child is reaped, so there is nothing to read after that.
  if (pid_ <= 0 || status_) return -1;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
  int64_t nanos = -1;
  // The first field of schedstat is the time spent on the CPU, in nanoseconds.
  if (!(in >> nanos)) return -1;
  return nanos;
}

e2e::Cell LinkTerminal::cellAt(int column, int row) const {
  VTermScreenCell c{};
  // Callers count columns and rows from 1, libvterm from 0 with the row first: column 3, row 5
  // becomes {4, 2}.
  vterm_screen_get_cell(vt_->screen, VTermPos{row - 1, column - 1}, &c);
  // A cell may hold a palette index; converting it on each read picks up palette changes made
  // since it was drawn.
  vterm_screen_convert_color_to_rgb(vt_->screen, &c.fg);
  vterm_screen_convert_color_to_rgb(vt_->screen, &c.bg);
  e2e::Cell cell;
  cell.glyph = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  cell.fg = {c.fg.rgb.red, c.fg.rgb.green, c.fg.rgb.blue};
  cell.bg = {c.bg.rgb.red, c.bg.rgb.green, c.bg.rgb.blue};
  return cell;
}

std::string LinkTerminal::textAt(int column, int row, int length) const {
  std::string text;
  char utf8[4];
  for (int i = 0; i < length; ++i) {
    // length counts cells, not bytes: a box-drawing character adds three bytes to the text.
    text.append(utf8, static_cast<std::size_t>(EncodeUtf8(cellAt(column + i, row).glyph, utf8)));
  }
  return text;
}

std::string LinkTerminal::screenText() const {
  std::string text;
  for (int row = 1; row <= 25; ++row) text += textAt(1, row, 80) + "\n";
  return text;
}

e2e::Position LinkTerminal::cursor() const {
  VTermPos p{};
  vterm_state_get_cursorpos(vt_->state, &p);
  return {p.col + 1, p.row + 1};
}
