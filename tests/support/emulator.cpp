/*
 * Feeds a program's bytes to libvterm and answers as the chosen personality row says. write()
 * holds back an incomplete UTF-8 character, runs scanByte() to find where synchronized updates
 * end, and hands libvterm the stream in pieces cut there. During that input libvterm calls back
 * into Vt, which updates the cursor and screen flags, queues replies and applies palette requests.
 * Replies leave through deliverDueAnswers(), which has to be called again later for those that are
 * delayed. Cells are read back from libvterm's screen, their indexed colours resolved through
 * palette_.
 */
#include "tests/support/emulator.h"

#include <vterm.h>

#include <algorithm>

namespace term {

namespace {

constexpr int kSyncUpdateMode = 2026;  // frames between CSI ?2026h and CSI ?2026l show at once

ColourKind KindOf(const VTermColor& c) {
  // The default marks are flags that libvterm keeps beside the indexed or RGB type, so they are
  // tested first; otherwise a default colour would count as indexed or direct.
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return ColourKind::kDefault;
  return VTERM_COLOR_IS_INDEXED(&c) ? ColourKind::kIndexed : ColourKind::kDirect;
}

}  // namespace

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

Theme ThemeScript() {
  return {{1, {0xbf, 0x61, 0x6a}}, {4, {0x5e, 0x81, 0xac}}, {9, {0xd0, 0x87, 0x70}},
          {15, {0xec, 0xef, 0xf4}}, {100, {0x3b, 0x42, 0x52}}};
}

Palette LibvtermPalette() {
  // Read once from a throwaway 1x1 terminal; later calls copy the stored array.
  static const Palette palette = [] {
    Palette p{};
    VTerm* vt = vterm_new(1, 1);
    VTermState* state = vterm_obtain_state(vt);
    for (int i = 0; i < 256; ++i) {
      VTermColor c;
      vterm_state_get_palette_color(state, i, &c);
      p[i] = {c.rgb.red, c.rgb.green, c.rgb.blue};
    }
    vterm_free(vt);
    return p;
  }();
  return palette;
}

// libvterm and its callbacks. Its own palette is never used: it holds 16 entries, and cells
// are resolved here through all 256.
struct Emulator::Vt {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;

  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<Emulator*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: t->cursorVisible_ = val->boolean != 0; break;
      case VTERM_PROP_CURSORBLINK: t->cursorBlink_ = val->boolean != 0; break;
      // CursorShape uses libvterm's own numbers, 1 to 3, so the value is cast without a table.
      case VTERM_PROP_CURSORSHAPE: t->cursorShape_ = static_cast<CursorShape>(val->number); break;
      case VTERM_PROP_ALTSCREEN: t->altScreen_ = val->boolean != 0; break;
      default: break;
    }
    return 1;
  }
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<Emulator*>(user)->scrolledOff_;
    return 1;
  }
  // libvterm's replies to queries: the status report (CSI 0 n) among them.
  static void Output(const char* bytes, std::size_t n, void* user) {
    auto* t = static_cast<Emulator*>(user);
    // Without status the row drops whatever libvterm replies, not just status reports.
    if (!t->row_.status) return;
    const std::string_view said(bytes, n);
    // Only a reply ending in "0n" counts as a status answer, yet the others are queued with the
    // same delay.
    if (said.size() >= 2 && said.substr(said.size() - 2) == "0n") ++t->statusAnswers_;
    t->queueAnswer(said, t->statusDelay_);
  }
  // Only OSCs libvterm leaves alone come here: OSC 4 and OSC 104 among them.
  static int Osc(const char* command, std::size_t length, void* user) {
    auto requests = ParsePaletteOsc(std::string_view(command, length));
    // 0 tells libvterm that the string was not handled.
    if (!requests) return 0;
    static_cast<Emulator*>(user)->applyPalette(*requests);
    return 1;
  }

  // libvterm keeps the pointer to this table, not a copy, so the table has static storage.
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

// statusDelay_ falls back on row_, so row_ must stay declared before it: members are initialised
// in the order of their declaration.
Emulator::Emulator(const EmulatorSetup& setup, std::function<void(std::string_view)> answer)
    : row_(RowOf(setup.personality)),
      statusDelay_(setup.statusDelay.value_or(row_.statusDelay)),
      answer_(std::move(answer)),
      rows_(setup.rows),
      cols_(setup.cols) {
  defaults_ = setup.defaults.value_or(LibvtermPalette());
  palette_ = defaults_;
  // The theme lies over palette_ only. defaults_ stays without it, so a palette reset wipes the
  // theme as well. Indices outside 0..255 are skipped.
  for (const auto& [index, colour] : setup.theme) {
    if (index >= 0 && index < 256) palette_[index] = colour;
  }
  atStart_ = palette_;
  vt_ = new Vt;
  vt_->vt = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_->vt, 1);
  vterm_output_set_callback(vt_->vt, &Vt::Output, this);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  vt_->state = vterm_obtain_state(vt_->vt);
  vterm_screen_enable_altscreen(vt_->screen, 1);
  vterm_screen_set_callbacks(vt_->screen, &Vt::kCallbacks, this);
  // The reset comes after the callbacks are set, so the cursor properties it establishes reach
  // this object through SetTermProp().
  vterm_screen_reset(vt_->screen, 1);
  vterm_state_set_unrecognised_fallbacks(vt_->state, &Vt::kFallbacks, this);
}

Emulator::~Emulator() {
  // Frees the screen and the state too, which belong to the VTerm.
  vterm_free(vt_->vt);
  delete vt_;
}

void Emulator::write(std::string_view chunk, const std::function<void(uint64_t)>& frameEnded) {
  // libvterm shows a character split across two writes as U+FFFD: an unfinished one waits for
  // the rest of it.
  const uint64_t base = streamBytes_ - heldUtf8_.size();  // where joined[0] is in the stream
  // streamBytes_ already counts the held bytes, so base is taken before this chunk is added. With
  // 10 bytes seen and 2 of them held, joined[0] is at offset 8, and a frame ending at joined[5] is
  // reported as 14.
  streamBytes_ += chunk.size();
  std::string joined = std::move(heldUtf8_);
  joined.append(chunk);
  const std::size_t n = joined.size() - UnfinishedUtf8(joined);
  // Gives the moved-from string a definite value again: the unfinished tail, or nothing when the
  // chunk ends on a whole character.
  heldUtf8_.assign(joined, n, std::string::npos);
  // Fed frame by frame, so whoever waits sees every finished frame.
  std::size_t start = 0;
  // Stops at n, so held bytes are scanned once, when they return at the front of the next joined
  // string.
  for (std::size_t i = 0; i < n; ++i) {
    if (!scanByte(static_cast<unsigned char>(joined[i]))) continue;
    // The piece includes the byte that ends the update, so libvterm has processed the whole frame
    // before frameEnded runs.
    vterm_input_write(vt_->vt, joined.data() + start, i + 1 - start);
    start = i + 1;
    if (frameEnded) frameEnded(base + i + 1);
  }
  if (start < n) vterm_input_write(vt_->vt, joined.data() + start, n - start);
}

void Emulator::finishStream() {
  if (heldUtf8_.empty()) return;
  // These bytes bypass scanByte(): all are 0x80 or above, so none of them could end a frame.
  vterm_input_write(vt_->vt, heldUtf8_.data(), heldUtf8_.size());
  heldUtf8_.clear();
}

// A small state machine beside libvterm's parser. Its place is kept in scan_ and params_, so a
// sequence may be split between writes at any byte.
bool Emulator::scanByte(unsigned char c) {
  if (scan_ == Scan::kOsc || scan_ == Scan::kOscEsc) {
    // BEL, ST (ESC and a backslash), CAN and SUB end the string. Until then its bytes are skipped,
    // so text in a title that looks like a mode change has no effect.
    if (c == 0x07 || (scan_ == Scan::kOscEsc && c == '\\') || c == 0x18 || c == 0x1A) {
      scan_ = Scan::kText;
    } else if (c == 0x1B) {
      scan_ = Scan::kOscEsc;
    } else if (scan_ == Scan::kOscEsc) {
      scan_ = Scan::kEsc;  // an ESC that starts no ST ends the string and begins a sequence
      // Runs the byte again as the one after ESC: for ESC ] ... ESC [ the '[' starts a CSI. It
      // recurses once at most, since scan_ is no longer an OSC state.
      return scanByte(c);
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
  // The range of bytes that end a CSI sequence.
  const bool final = c >= 0x40 && c <= 0x7E;
  switch (scan_) {
    case Scan::kText: break;
    case Scan::kEsc: scan_ = c == '[' ? Scan::kCsiStart : c == ']' ? Scan::kOsc : Scan::kText; break;
    case Scan::kCsiStart:
      if (c == '?') {
        // The list of the previous private sequence is still here.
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
        const bool wasInFrame = inFrame_;
        std::size_t from = 0;
        // Splits the list at semicolons: "25;2026" gives 0..2 and 3..7, then from is 8 and the
        // loop ends. Empty fields are skipped, and so are those of nine or more characters, which
        // keeps std::stoi within an int.
        while (from <= params_.size()) {
          const std::size_t to = std::min(params_.find(';', from), params_.size());
          if (to > from && to - from < 9) decModes_[std::stoi(params_.substr(from, to - from))] = c == 'h';
          from = to + 1;
        }
        inFrame_ = decMode(kSyncUpdateMode).value_or(false);
        // True only when the mode goes from on to off. A CSI ?2026l with no frame open reports
        // nothing.
        return wasInFrame && !inFrame_;
      } else {
        // CSI ? 2026 $ p, a mode query, leaves here at '$' and ends at 'p' without touching
        // decModes_.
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

// In order: an answer never overtakes one queued before it, however short its own delay.
void Emulator::queueAnswer(std::string_view bytes, std::chrono::milliseconds delay) {
  Clock::time_point due = Clock::now() + delay;
  // An answer without delay queued behind one due in 120 ms waits those 120 ms too. Due times
  // therefore never decrease along the queue.
  if (!pending_.empty()) due = std::max(due, pending_.back().due);
  pending_.push_back({due, std::string(bytes)});
  // With no delay and nothing waiting, the answer leaves here, which means answer_ can run inside
  // write().
  deliverDueAnswers();
}

void Emulator::deliverDueAnswers() {
  const auto now = Clock::now();
  while (!pending_.empty() && pending_.front().due <= now) {
    // The entry is taken out of the queue before answer_ runs, so a callback that looks at the
    // queue does not meet it again.
    const std::string bytes = std::move(pending_.front().bytes);
    pending_.pop_front();
    if (answer_) answer_(bytes);
  }
}

std::optional<Emulator::Clock::time_point> Emulator::nextAnswerDue() const {
  if (pending_.empty()) return std::nullopt;
  // The front is the earliest, by the order queueAnswer() keeps.
  return pending_.front().due;
}

void Emulator::applyPalette(const std::vector<PaletteRequest>& requests) {
  using Kind = PaletteRequest::Kind;
  // Taken in order, so a query after a set in the same OSC reports the new colour. What the row
  // does not support is passed over without an answer.
  for (const PaletteRequest& r : requests) {
    switch (r.kind) {
      case Kind::kAsk:
        if (!row_.paletteAnswers) break;
        ++paletteAnswers_;
        queueAnswer(PaletteAnswer(r.index, palette_[r.index], row_.paletteEnd), std::chrono::milliseconds(0));
        break;
      case Kind::kSet:
        if (row_.paletteWrites) palette_[r.index] = r.colour;
        break;
      case Kind::kReset:
        if (row_.indexedReset) palette_[r.index] = defaults_[r.index];
        break;
      case Kind::kResetAll:
        if (row_.bareReset) palette_ = defaults_;
        break;
    }
  }
}

int Emulator::paletteEntriesChanged() const {
  int n = 0;
  // Compares with the palette including the theme. A full reset after ThemeScript() gives 5 if its
  // colours differ from the defaults.
  for (std::size_t i = 0; i < palette_.size(); ++i) n += palette_[i] != atStart_[i];
  return n;
}

std::optional<bool> Emulator::decMode(int mode) const {
  auto it = decModes_.find(mode);
  if (it == decModes_.end()) return std::nullopt;
  return it->second;
}

Cell Emulator::cellAt(int column, int row) const {
  Cell cell;
  // Off the screen the result is a default Cell, a space in default colours.
  if (column < 1 || column > cols_ || row < 1 || row > rows_) return cell;
  VTermScreenCell c{};
  vterm_screen_get_cell(vt_->screen, VTermPos{row - 1, column - 1}, &c);
  // 0 marks an empty cell and 0xFFFFFFFF the right half of a wide character; both read as a space.
  // Combining characters after chars[0] are left out.
  if (c.chars[0] != 0 && c.chars[0] != 0xFFFFFFFFu) cell.glyph = c.chars[0];
  // The kinds are taken before resolve() runs, because the conversion to RGB overwrites the colour
  // in place.
  cell.fgKind = KindOf(c.fg);
  cell.bgKind = KindOf(c.bg);
  auto resolve = [&](VTermColor& colour) -> Rgb {
    if (VTERM_COLOR_IS_INDEXED(&colour) && !VTERM_COLOR_IS_DEFAULT_FG(&colour) &&
        !VTERM_COLOR_IS_DEFAULT_BG(&colour))
      return palette_[colour.indexed.idx];
    vterm_screen_convert_color_to_rgb(vt_->screen, &colour);
    return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
  };
  cell.fg = resolve(c.fg);
  cell.bg = resolve(c.bg);
  cell.bold = c.attrs.bold;
  cell.underline = c.attrs.underline != 0;
  cell.blink = c.attrs.blink;
  cell.reverse = c.attrs.reverse;
  return cell;
}

std::string Emulator::textAt(int column, int row, int length) const {
  std::string out;
  // One character for each column, so a wide character is followed by a space.
  for (int c = column; c < column + length; ++c) AppendUtf8(out, cellAt(c, row).glyph);
  return out;
}

std::string Emulator::rowText(int row) const { return textAt(1, row, cols_); }

std::string Emulator::screenText() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    std::string line = rowText(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Rows 1 to 9 get an extra space ("9 |", "10|"), so the text stays aligned up to row 99.
    out += std::to_string(r) + (r < 10 ? " |" : "|") + line + "\n";
  }
  return out;
}

Position Emulator::cursor() const {
  VTermPos p{};
  vterm_state_get_cursorpos(vt_->state, &p);
  return {p.col + 1, p.row + 1};
}

Pen Emulator::pen() const {
  Pen pen;
  VTermValue v{};
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_FOREGROUND, &v);
  pen.fgKind = KindOf(v.color);
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_BACKGROUND, &v);
  pen.bgKind = KindOf(v.color);
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_BOLD, &v);
  pen.bold = v.boolean != 0;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_UNDERLINE, &v);
  // Underline is a number in libvterm, since it has several styles; anything but 0 counts.
  pen.underline = v.number != 0;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_ITALIC, &v);
  pen.italic = v.boolean != 0;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_BLINK, &v);
  pen.blink = v.boolean != 0;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_REVERSE, &v);
  pen.reverse = v.boolean != 0;
  return pen;
}

std::size_t UnfinishedUtf8(std::string_view text) {
  // Looks back at most three bytes, as a character has at most four. "a" E2 82 reaches E2 at back
  // 2, which needs 3 bytes, so 2 are unfinished; with AC added, E2 is at back 3 and the result is
  // 0.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then 6 and 6.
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

}  // namespace term
