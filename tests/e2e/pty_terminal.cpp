#include "tests/e2e/pty_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSyncUpdateMode = 2026;  // frames between CSI ?2026h and CSI ?2026l show at once

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

ColourKind KindOf(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return ColourKind::kDefault;
  return VTERM_COLOR_IS_INDEXED(&c) ? ColourKind::kIndexed : ColourKind::kDirect;
}

ExitStatus FromWaitStatus(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// The child's environment, built before fork so the child only has to exec.
struct ChildArgs {
  std::vector<std::string> argvStrings, envStrings;
  std::vector<char*> argv, envp;
};

ChildArgs PrepareChild(const PtyOptions& options) {
  ChildArgs a;
  a.argvStrings = options.argv;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  auto set = [&env](const std::string& name, const std::optional<std::string>& value) {
    auto it = std::find_if(env.begin(), env.end(), [&](const auto& p) { return p.first == name; });
    if (it == env.end()) {
      env.emplace_back(name, value);
    } else {
      it->second = value;
    }
  };
  set("TERM", "xterm-256color");
  set("COLORTERM", "truecolor");
  for (const auto& [name, value] : options.env) set(name, value);
  for (const auto& [name, value] : env) {
    if (value) a.envStrings.push_back(name + "=" + *value);
  }
  for (auto& s : a.argvStrings) a.argv.push_back(s.data());
  a.argv.push_back(nullptr);
  for (auto& s : a.envStrings) a.envp.push_back(s.data());
  a.envp.push_back(nullptr);
  return a;
}

void WriteAll(int fd, const char* s) {
  std::size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// In the child after fork: only async-signal-safe calls from here to exec.
[[noreturn]] void ExecChild(const ChildArgs& a, const std::string& workingDirectory, const sigset_t& blocked) {
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(sig, SIG_DFL);
  }
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
    WriteAll(2, "e2e: cannot enter the working directory\n");
    _exit(126);
  }
  ::close_range(3, ~0U, 0);
  ::execve(a.argv[0], a.argv.data(), a.envp.data());
  WriteAll(2, "e2e: exec failed\n");
  _exit(127);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
}

std::ostream& operator<<(std::ostream& os, ColourKind k) {
  switch (k) {
    case ColourKind::kDefault: return os << "default";
    case ColourKind::kIndexed: return os << "indexed";
    case ColourKind::kDirect: return os << "direct";
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const Position& p) {
  return os << "(" << p.column << "," << p.row << ")";
}

bool Pen::isReset() const {
  return fgKind == ColourKind::kDefault && bgKind == ColourKind::kDefault && !bold && !underline &&
         !italic && !blink && !reverse;
}

ExitStatus Exited(int code) { return ExitStatus{true, code, 0}; }

std::ostream& operator<<(std::ostream& os, const ExitStatus& s) {
  if (s.exited) return os << "exit code " << s.code;
  return os << "signal " << s.signal;
}

// libvterm and its callbacks, kept out of the header.
struct PtyTerminal::Vt {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  const std::function<bool()>* watch = nullptr;  // the predicate of the running waitFor
  bool watchMatched = false;

  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<PtyTerminal*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: t->cursorVisible_ = val->boolean != 0; break;
      case VTERM_PROP_CURSORBLINK: t->cursorBlink_ = val->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE: t->cursorShape_ = static_cast<CursorShape>(val->number); break;
      case VTERM_PROP_ALTSCREEN: t->altScreen_ = val->boolean != 0; break;
      default: break;
    }
    return 1;
  }
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<PtyTerminal*>(user)->scrolledOff_;
    return 1;
  }
  // libvterm's replies to queries (the status report among them) go back to the program only
  // when the terminal is to answer.
  static void Output(const char* bytes, std::size_t n, void* user) {
    auto* t = static_cast<PtyTerminal*>(user);
    if (t->answers_ != Answers::kNone) t->answer(std::string_view(bytes, n));
  }

  static constexpr VTermScreenCallbacks kCallbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &SetTermProp,
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = &PushLine,
      .sb_popline = nullptr,
  };
};

PtyTerminal::~PtyTerminal() { closeAll(); }

void PtyTerminal::closeAll() {
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = FromWaitStatus(st);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
  if (vt_) {
    if (vt_->vt) vterm_free(vt_->vt);
    delete vt_;
    vt_ = nullptr;
  }
}

bool PtyTerminal::start(const PtyOptions& options) {
  if (pid_ > 0 || master_ >= 0) {
    error_ = "already started";
    return false;
  }
  if (options.argv.empty()) {
    error_ = "no program given";
    return false;
  }
  rows_ = options.rows;
  cols_ = options.cols;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (::tcgetattr(slave_, &termiosBefore_) != 0) {
    error_ = std::string("tcgetattr: ") + std::strerror(errno);
    return false;
  }

  vt_ = new Vt;
  vt_->vt = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_->vt, 1);
  answers_ = options.answers;
  vterm_output_set_callback(vt_->vt, &Vt::Output, this);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  vt_->state = vterm_obtain_state(vt_->vt);
  vterm_screen_enable_altscreen(vt_->screen, 1);
  vterm_screen_set_callbacks(vt_->screen, &Vt::kCallbacks, this);
  vterm_screen_reset(vt_->screen, 1);

  ChildArgs args = PrepareChild(options);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : options.blockedSignals) sigaddset(&blocked, sig);
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    if (::login_tty(slave_) != 0) _exit(126);  // own session, the pty as controlling terminal
    ExecChild(args, options.workingDirectory, blocked);
  }
  pid_ = pid;
  return true;
}

bool PtyTerminal::send(std::string_view bytes) {
  auto deadline = Clock::now() + milliseconds(5000);
  while (!bytes.empty()) {
    ssize_t w = ::write(master_, bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    if (MsLeft(deadline) == 0) return false;
    readOnce(10);  // the child may be blocked writing to us
  }
  return true;
}

bool PtyTerminal::sendSignal(int sig) {
  if (pid_ <= 0 || status_) return false;
  return ::kill(pid_, sig) == 0;
}

bool PtyTerminal::readOnce(int timeoutMs) {
  if (master_ < 0) {
    ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);  // hung up: nothing to read, only time
    return false;
  }
  pollfd p{master_, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs);
  if (r <= 0 || !(p.revents & POLLIN)) return false;
  bool got = false;
  char buf[65536];
  // Bounded, so a child that writes without pause still lets the caller look at the screen.
  for (int i = 0; i < 16; ++i) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      feed(buf, static_cast<std::size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: drained for now
  }
  return got;
}

void PtyTerminal::drain() {
  while (readOnce(0)) {
  }
}

void PtyTerminal::reap(int waitStatus) {
  status_ = FromWaitStatus(waitStatus);
  drain();
}

// How many bytes at the end of [bytes, bytes + n) begin a UTF-8 character that is not complete.
static std::size_t UnfinishedUtf8(const char* bytes, std::size_t n) {
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

void PtyTerminal::feed(const char* chunk, std::size_t size) {
  output_.append(chunk, size);
  // libvterm shows a character split across two writes as U+FFFD: an unfinished one waits for
  // the rest of it in the next read.
  std::string joined = std::move(pendingUtf8_);
  pendingUtf8_.clear();
  joined.append(chunk, size);
  std::size_t n = joined.size() - UnfinishedUtf8(joined.data(), joined.size());
  pendingUtf8_.assign(joined, n, std::string::npos);
  const char* bytes = joined.data();
  // Fed to libvterm frame by frame, so a waiting predicate sees every finished frame.
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!scanByte(static_cast<unsigned char>(bytes[i]))) continue;
    vterm_input_write(vt_->vt, bytes + start, i + 1 - start);
    start = i + 1;
    if (vt_->watch && !vt_->watchMatched) vt_->watchMatched = (*vt_->watch)();
  }
  if (start < n) vterm_input_write(vt_->vt, bytes + start, n - start);
}

bool PtyTerminal::scanByte(unsigned char c) {
  if (scan_ == Scan::kOsc || scan_ == Scan::kOscEsc) {
    if (c == 0x07 || (scan_ == Scan::kOscEsc && c == '\\')) {
      scan_ = Scan::kText;
      handleOsc(osc_);
    } else if (c == 0x1B) {
      scan_ = Scan::kOscEsc;
    } else if (scan_ == Scan::kOscEsc || c == 0x18 || c == 0x1A) {
      scan_ = c == 0x18 || c == 0x1A ? Scan::kText : Scan::kEsc;  // broken off
      if (scan_ == Scan::kEsc) return scanByte(c);
    } else {
      osc_ += static_cast<char>(c);
    }
    return false;
  }
  if (c == 0x1B) {
    scan_ = Scan::kEsc;
    return false;
  }
  if (c == 0x18 || c == 0x1A) {  // CAN and SUB abort a sequence
    scan_ = Scan::kText;
    return false;
  }
  bool final = c >= 0x40 && c <= 0x7E;
  switch (scan_) {
    case Scan::kText: break;
    case Scan::kEsc:
      scan_ = c == '[' ? Scan::kCsiStart : c == ']' ? Scan::kOsc : Scan::kText;
      osc_.clear();
      break;
    case Scan::kCsiStart:
      if (c == '?') {
        params_.clear();
        scan_ = Scan::kPrivate;
      } else {
        scan_ = final ? Scan::kText : Scan::kOtherCsi;
      }
      break;
    case Scan::kPrivate:
      if ((c >= '0' && c <= '9') || c == ';') {
        params_ += static_cast<char>(c);
      } else if (c == 'h' || c == 'l') {
        scan_ = Scan::kText;
        bool wasInFrame = inFrame_;
        std::size_t from = 0;
        while (from <= params_.size()) {
          std::size_t to = std::min(params_.find(';', from), params_.size());
          if (to > from && to - from < 9) decModes_[std::stoi(params_.substr(from, to - from))] = c == 'h';
          from = to + 1;
        }
        inFrame_ = decMode(kSyncUpdateMode).value_or(false);
        return wasInFrame && !inFrame_;
      } else {
        scan_ = final ? Scan::kText : Scan::kOtherCsi;
      }
      break;
    case Scan::kOtherCsi:
      if (final) scan_ = Scan::kText;
      break;
    case Scan::kOsc:
    case Scan::kOscEsc: break;
  }
  return false;
}

void PtyTerminal::answer(std::string_view bytes) {
  while (!bytes.empty() && master_ >= 0) {
    ssize_t w = ::write(master_, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the keyboard side is full: the answer is lost, as on a stalled link
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

// OSC 4 ; n ; colour [; n ; colour ...] sets or asks palette entries; OSC 104 resets them all.
void PtyTerminal::handleOsc(const std::string& body) {
  if (answers_ != Answers::kStatusAndPalette || !vt_) return;
  static VTermColor defaults[16];
  static bool saved = false;
  if (!saved) {
    VTerm* fresh = vterm_new(1, 1);
    for (int i = 0; i < 16; ++i) vterm_state_get_palette_color(vterm_obtain_state(fresh), i, &defaults[i]);
    vterm_free(fresh);
    saved = true;
  }
  if (body == "104" || body.rfind("104;", 0) == 0) {
    for (int i = 0; i < 16; ++i) {
      vterm_state_set_palette_color(vt_->state, i, &defaults[i]);
      paletteChanged_[i] = false;
    }
    return;
  }
  if (body.rfind("4;", 0) != 0) return;
  std::vector<std::string> parts;
  std::stringstream in(body.substr(2));
  for (std::string part; std::getline(in, part, ';');) parts.push_back(part);
  for (std::size_t k = 0; k + 1 < parts.size(); k += 2) {
    int index = std::atoi(parts[k].c_str());
    if (index < 0 || index > 15) continue;
    const std::string& colour = parts[k + 1];
    if (colour == "?") {
      VTermColor c;
      vterm_state_get_palette_color(vt_->state, index, &c);
      vterm_screen_convert_color_to_rgb(vt_->screen, &c);
      char reply[64];
      std::snprintf(reply, sizeof reply, "\x1b]4;%d;rgb:%02x%02x/%02x%02x/%02x%02x\x1b\\", index, c.rgb.red,
                    c.rgb.red, c.rgb.green, c.rgb.green, c.rgb.blue, c.rgb.blue);
      answer(reply);
      continue;
    }
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(colour.c_str(), "rgb:%x/%x/%x", &r, &g, &b) != 3) continue;
    VTermColor c;
    vterm_color_rgb(&c, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
    vterm_state_set_palette_color(vt_->state, index, &c);
    paletteChanged_[index] = true;
  }
}

int PtyTerminal::paletteEntriesChanged() const {
  int n = 0;
  for (bool changed : paletteChanged_) n += changed;
  return n;
}

std::optional<bool> PtyTerminal::decMode(int mode) const {
  auto it = decModes_.find(mode);
  if (it == decModes_.end()) return std::nullopt;
  return it->second;
}

void PtyTerminal::pump(milliseconds duration) {
  auto deadline = Clock::now() + duration;
  for (;;) {
    int st = 0;
    if (pid_ > 0 && !status_ && ::waitpid(pid_, &st, WNOHANG) == pid_) reap(st);
    if (MsLeft(deadline) == 0) break;
    readOnce(std::min(MsLeft(deadline), 20));
  }
  drain();
}

bool PtyTerminal::waitFor(const std::function<bool()>& done, milliseconds timeout) {
  if (!vt_) return false;
  auto deadline = Clock::now() + timeout;
  vt_->watch = &done;
  vt_->watchMatched = false;
  bool matched = false;
  for (;;) {
    drain();
    if (vt_->watchMatched || (!inFrame_ && done())) {
      matched = true;
      break;
    }
    if (status_) break;  // exited and drained: the screen is final
    int st = 0;
    if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) {
      reap(st);
      continue;
    }
    if (MsLeft(deadline) == 0) break;
    readOnce(std::min(MsLeft(deadline), 20));
  }
  vt_->watch = nullptr;
  return matched || vt_->watchMatched;
}

bool PtyTerminal::waitForText(int column, int row, std::string_view text, milliseconds timeout) {
  std::string want(text);
  int length = 0;
  for (unsigned char c : want) length += (c & 0xC0) != 0x80;
  return waitFor([&] { return textAt(column, row, length) == want; }, timeout);
}

std::optional<ExitStatus> PtyTerminal::waitExit(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (pid_ > 0 && !status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reap(st);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (MsLeft(deadline) == 0) break;
    readOnce(std::min(MsLeft(deadline), 20));
  }
  return status_;
}

std::optional<ExitStatus> PtyTerminal::waitExitNotReading(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (pid_ > 0 && !status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = FromWaitStatus(st);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (MsLeft(deadline) == 0) break;
    ::usleep(5000);
  }
  return status_;
}

void PtyTerminal::hangUp() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  // The slave kept open here would keep the terminal from hanging up.
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

int PtyTerminal::unreadInput() const {
  int n = 0;
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0) return -1;
  return n;
}

Cell PtyTerminal::cellAt(int column, int row) const {
  Cell cell;
  if (!vt_ || column < 1 || column > cols_ || row < 1 || row > rows_) {
    ADD_FAILURE() << "cellAt" << Position{column, row} << " is off the " << cols_ << "x" << rows_
                  << " screen";
    return cell;
  }
  VTermScreenCell c{};
  vterm_screen_get_cell(vt_->screen, VTermPos{row - 1, column - 1}, &c);
  if (c.chars[0] != 0 && c.chars[0] != 0xFFFFFFFFu) cell.glyph = c.chars[0];
  cell.fgKind = KindOf(c.fg);
  cell.bgKind = KindOf(c.bg);
  vterm_screen_convert_color_to_rgb(vt_->screen, &c.fg);
  vterm_screen_convert_color_to_rgb(vt_->screen, &c.bg);
  cell.fg = {c.fg.rgb.red, c.fg.rgb.green, c.fg.rgb.blue};
  cell.bg = {c.bg.rgb.red, c.bg.rgb.green, c.bg.rgb.blue};
  cell.bold = c.attrs.bold;
  cell.underline = c.attrs.underline != 0;
  cell.blink = c.attrs.blink;
  cell.reverse = c.attrs.reverse;
  return cell;
}

std::string PtyTerminal::textAt(int column, int row, int length) const {
  std::string out;
  for (int c = column; c < column + length; ++c) AppendUtf8(out, cellAt(c, row).glyph);
  return out;
}

std::string PtyTerminal::rowText(int row) const { return textAt(1, row, cols_); }

std::string PtyTerminal::screenText() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    std::string line = rowText(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += std::to_string(r) + (r < 10 ? " |" : "|") + line + "\n";
  }
  return out;
}

Position PtyTerminal::cursor() const {
  if (!vt_) return {};
  VTermPos p{};
  vterm_state_get_cursorpos(vt_->state, &p);
  return {p.col + 1, p.row + 1};
}

Pen PtyTerminal::pen() const {
  Pen pen;
  if (!vt_) return pen;
  VTermValue v{};
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_FOREGROUND, &v);
  pen.fgKind = KindOf(v.color);
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_BACKGROUND, &v);
  pen.bgKind = KindOf(v.color);
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_BOLD, &v);
  pen.bold = v.boolean != 0;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_UNDERLINE, &v);
  pen.underline = v.number != 0;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_ITALIC, &v);
  pen.italic = v.boolean != 0;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_BLINK, &v);
  pen.blink = v.boolean != 0;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_REVERSE, &v);
  pen.reverse = v.boolean != 0;
  return pen;
}

std::optional<termios> PtyTerminal::termiosNow() const {
  termios t{};
  if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return std::nullopt;
  return t;
}

std::string TermiosDifference(const termios& before, const termios& after) {
  std::ostringstream out;
  auto flags = [&](const char* name, tcflag_t a, tcflag_t b) {
    if (a != b) out << name << " " << std::hex << "0x" << a << " -> 0x" << b << std::dec << "; ";
  };
  flags("c_iflag", before.c_iflag, after.c_iflag);
  flags("c_oflag", before.c_oflag, after.c_oflag);
  flags("c_cflag", before.c_cflag, after.c_cflag);
  flags("c_lflag", before.c_lflag, after.c_lflag);
  for (int i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i]) {
      out << "c_cc[" << i << "] " << int{before.c_cc[i]} << " -> " << int{after.c_cc[i]} << "; ";
    }
  }
  if (cfgetispeed(&before) != cfgetispeed(&after)) out << "input speed; ";
  if (cfgetospeed(&before) != cfgetospeed(&after)) out << "output speed; ";
  return out.str();
}

PipeRunResult RunWithoutTerminal(const PtyOptions& options, milliseconds timeout) {
  PipeRunResult result;
  if (options.argv.empty()) return result;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  ChildArgs args = PrepareChild(options);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : options.blockedSignals) sigaddset(&blocked, sig);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal, so not even /dev/tty reaches one
    int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) _exit(126);
    ExecChild(args, options.workingDirectory, blocked);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && MsLeft(deadline) > 0) {
    if (::poll(fds, 2, std::min(MsLeft(deadline), 100)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int st = 0;
  while (MsLeft(deadline) > 0) {
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      result.status = FromWaitStatus(st);
      return result;
    }
    if (r < 0 && errno != EINTR) return result;
    ::poll(nullptr, 0, 10);
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &st, 0);
  return result;
}

}  // namespace e2e
