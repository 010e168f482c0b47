#include "bench/pty_sink.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "bench/vterm_palette.h"
#include "terminal/colour256.h"

namespace {

VTermColor defaultPalette[256];

// The palette entries a writer sets with OSC 4; nothing is answered.
int PaletteOsc(const char* command, std::size_t length, void* user) {
  std::string ignored;
  int queries = 0;
  return ApplyPaletteOsc(static_cast<VTermState*>(user), defaultPalette,
                         std::string_view(command, length), ignored, queries)
             ? 1
             : 0;
}

constexpr VTermParserCallbacks kPaletteFallbacks = {
    .text = nullptr,
    .control = nullptr,
    .escape = nullptr,
    .csi = nullptr,
    .osc = &PaletteOsc,
    .dcs = nullptr,
    .resize = nullptr,
};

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
  if (vt_) vterm_free(vt_);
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
  vt_ = vterm_new(25, 80);
  vterm_set_utf8(vt_, 1);
  VTermScreen* screen = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen, 1);
  VTermState* state = vterm_obtain_state(vt_);
  for (int i = 0; i < 256; ++i) vterm_state_get_palette_color(state, i, &defaultPalette[i]);
  vterm_state_set_unrecognised_fallbacks(state, &kPaletteFallbacks, state);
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

namespace {

// Bytes at the end of text that begin a UTF-8 sequence without finishing it.
std::size_t UnfinishedUtf8(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

// This libvterm takes two things differently from a terminal, so they are mended before it sees
// them (byte counts are taken before): a UTF-8 sequence split across two writes becomes two
// U+FFFD, and ncurses' xterm-direct colours, 38:2::R:G:B with an empty colour-space field, are
// read as if the empty field were red.
void PtySink::Feed(const char* bytes, std::size_t n) {
  static constexpr std::string_view kColonForm = "8:2::";
  std::lock_guard<std::mutex> lock(vtMutex_);
  std::string text = held_;
  text.append(bytes, n);
  for (std::size_t at = text.find(kColonForm); at != std::string::npos;
       at = text.find(kColonForm, at)) {
    text.erase(at + 4, 1);
  }
  // Keep back a tail cut off in the middle of either.
  std::size_t keep = UnfinishedUtf8(text);
  for (std::size_t k = kColonForm.size() - 1; k > keep; --k) {
    if (text.size() >= k &&
        std::string_view(text).substr(text.size() - k) == kColonForm.substr(0, k)) {
      keep = k;
      break;
    }
  }
  held_ = text.substr(text.size() - keep);
  vterm_input_write(vt_, text.data(), text.size() - keep);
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
  if (!held_.empty()) {
    vterm_input_write(vt_, held_.data(), held_.size());
    held_.clear();
  }
  return last;
}

int PtySink::WrongCells(const Frame& frame) {
  std::lock_guard<std::mutex> lock(vtMutex_);
  VTermScreen* screen = vterm_obtain_screen(vt_);
  int wrong = 0;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      const FrameCell& want = frame.cells[row * 80 + column];
      VTermScreenCell c{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &c);
      // Entries 16..255 as xterm has them: this libvterm's cube is another.
      for (VTermColor* colour : {&c.fg, &c.bg}) {
        if (VTERM_COLOR_IS_INDEXED(colour) && colour->indexed.idx >= 16) {
          const Rgb x = Xterm256Rgb(colour->indexed.idx);
          vterm_color_rgb(colour, x.r, x.g, x.b);
        }
        vterm_screen_convert_color_to_rgb(screen, colour);
      }
      char32_t glyph = c.chars[0] == 0 ? U' ' : c.chars[0];
      bool fgShows = want.glyph != U' ' && want.glyph != U'\x00A0';
      bool bgShows = want.glyph != U'\x2588';
      bool ok = glyph == want.glyph;
      if (fgShows)
        ok = ok && c.fg.rgb.red == want.fg.rgb.r && c.fg.rgb.green == want.fg.rgb.g &&
             c.fg.rgb.blue == want.fg.rgb.b;
      if (bgShows)
        ok = ok && c.bg.rgb.red == want.bg.rgb.r && c.bg.rgb.green == want.bg.rgb.g &&
             c.bg.rgb.blue == want.bg.rgb.b;
      wrong += ok ? 0 : 1;
    }
  }
  return wrong;
}
