#include "bench/pty_sink.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "terminal/colour256.h"
#include "tests/support/emulator.h"

namespace {

// Entries 16..255 as xterm has them (libvterm's cube is another); 0..15 libvterm's own, which
// the writer's palette frames set anyway.
term::Palette XtermDefaults() {
  term::Palette p = term::LibvtermPalette();
  for (int i = 16; i < 256; ++i) {
    const Rgb x = Xterm256Rgb(static_cast<uint8_t>(i));
    p[i] = {x.r, x.g, x.b};
  }
  return p;
}

}  // namespace

void WriteAllTo(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
}

PtySink::~PtySink() {
  if (slave_ >= 0) ::close(slave_);  // the reader then sees the end and stops
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) ::close(master_);
}

bool PtySink::Open() {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
  // The palette frames are obeyed as xterm obeys them; nothing is answered.
  term::EmulatorSetup setup;
  setup.personality = term::Personality::kXterm;
  setup.defaults = XtermDefaults();
  vt_ = std::make_unique<term::Emulator>(setup, nullptr);
  reader_ = std::thread([this] { Read(); });
  return true;
}

void PtySink::Read() {
  static thread_local char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Feed(buffer, static_cast<std::size_t>(n));
    bytes_.fetch_add(static_cast<std::size_t>(n), std::memory_order_release);
  }
}

// This libvterm reads ncurses' xterm-direct colours, 38:2::R:G:B with an empty colour-space
// field, as if the empty field were red, so they are mended before it sees them (byte counts are
// taken before).
void PtySink::Feed(const char* bytes, std::size_t n) {
  static constexpr std::string_view kColonForm = "8:2::";
  std::lock_guard<std::mutex> lock(vtMutex_);
  std::string text = held_;
  text.append(bytes, n);
  for (std::size_t at = text.find(kColonForm); at != std::string::npos;
       at = text.find(kColonForm, at)) {
    text.erase(at + 4, 1);
  }
  // Keep back a tail cut off in the middle of one.
  std::size_t keep = 0;
  for (std::size_t k = kColonForm.size() - 1; k > keep; --k) {
    if (text.size() >= k &&
        std::string_view(text).substr(text.size() - k) == kColonForm.substr(0, k)) {
      keep = k;
      break;
    }
  }
  held_ = text.substr(text.size() - keep);
  vt_->write(std::string_view(text).substr(0, text.size() - keep));
}

std::size_t PtySink::Drained() {
  using namespace std::chrono_literals;
  // Written bytes reach the master through the kernel's buffers a moment later: wait until
  // nothing is pending and the count stays put.
  std::size_t last = bytes_.load(std::memory_order_acquire);
  for (int quiet = 0; quiet < 3;) {
    std::this_thread::sleep_for(2ms);
    int pending = 0;
    ::ioctl(master_, FIONREAD, &pending);
    std::size_t now = bytes_.load(std::memory_order_acquire);
    quiet = (pending == 0 && now == last) ? quiet + 1 : 0;
    last = now;
  }
  std::lock_guard<std::mutex> lock(vtMutex_);
  vt_->write(held_);
  held_.clear();
  vt_->finishStream();
  return last;
}

int PtySink::WrongCells(const Frame& frame) {
  std::lock_guard<std::mutex> lock(vtMutex_);
  int wrong = 0;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      const FrameCell& want = frame.cells[row * 80 + column];
      const term::Cell c = vt_->cellAt(column + 1, row + 1);
      const bool fgShows = want.glyph != U' ' && want.glyph != U'\x00A0';
      const bool bgShows = want.glyph != U'\x2588';
      bool ok = c.glyph == want.glyph;
      if (fgShows) ok = ok && c.fg == term::Rgb{want.fg.rgb.r, want.fg.rgb.g, want.fg.rgb.b};
      if (bgShows) ok = ok && c.bg == term::Rgb{want.bg.rgb.r, want.bg.rgb.g, want.bg.rgb.b};
      wrong += ok ? 0 : 1;
    }
  }
  return wrong;
}
