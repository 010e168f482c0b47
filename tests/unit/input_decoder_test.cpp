/*
 * Checks the terminal input decoder by feeding it raw bytes and comparing the key events that come
 * out. Most tests are tables of cases that go through ExpectTable, which replays a case under many
 * splits of its bytes, and Decode, which plays the host: it feeds pieces, lets the timeout expire
 * and ends a paste or string on quiet time. One decoder lives through a whole replay, so state
 * carried between bursts is tested too. A few tests drive the decoder directly where the moment at
 * which it holds bytes matters.
 */
#include "terminal/input_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

// gtest finds this printer by argument-dependent lookup, so it stays outside the unnamed namespace
// below; moved in there, failures would no longer use it. The int{} conversions matter because a
// uint8_t goes to a stream as a character, which for Escape or Enter would be unreadable.
void PrintTo(const InputEvent& e, std::ostream* os) {
  // A break is told apart by its kind alone, so its key fields are left out of the message.
  if (e.kind == InputEvent::kBreak) {
    *os << "Break";
    return;
  }
  *os << "{ascii " << int{e.key.ascii} << ", scan " << int{e.key.scan}
      << (e.key.pasted ? ", pasted}" : "}");
}

namespace {

// An ordinary character is expected with scan code 0, which sets it apart from the named keys
// below: Char(13) is not the same event as kEnter, which has scan 0x1C.
InputEvent Char(uint8_t ascii) { return {InputEvent::kKey, KeyWord{ascii, 0, false}}; }
// Keys without a character have ascii 0 and are known by the scan code only, as in NUL, expected
// as Extended(3).
InputEvent Extended(uint8_t scan) { return {InputEvent::kKey, KeyWord{0, scan, false}}; }
// Differs from Char only in the pasted flag, so a test fails if text inside a paste comes out as
// typed, or the other way round.
InputEvent Pasted(uint8_t ascii) { return {InputEvent::kKey, KeyWord{ascii, 0, true}}; }
const InputEvent kEnter{InputEvent::kKey, KeyWord{13, 0x1C, false}};
const InputEvent kEscape{InputEvent::kKey, KeyWord{27, 1, false}};
const InputEvent kBackspace{InputEvent::kKey, KeyWord{8, 0x0E, false}};
const InputEvent kTab{InputEvent::kKey, KeyWord{9, 0x0F, false}};
// Ctrl-C is expected as this separate kind of event and not as Char(3); its key is zeroed so that
// whole events can be compared.
const InputEvent kBreak{InputEvent::kBreak, KeyWord{0, 0, false}};

// Bytes arrive in bursts; after each the host lets the escape timeout pass. An empty burst is
// the paste quiet time passing: the host ends a paste still open.
const std::string kQuietTime;
struct Case {
  // Shown through SCOPED_TRACE, so a failure inside the shared helpers still tells which row it
  // came from.
  std::string name;
  std::vector<std::string> bursts;
  // The events of the whole case in order, joined over its bursts; nothing records which burst
  // gave which event.
  std::vector<InputEvent> expected;
};

// Feeds each burst in pieces ending at the given offsets (clamped to the burst), each piece
// into a fresh event list as the host does for each read.
std::vector<InputEvent> Decode(const std::vector<std::string>& bursts,
                             const std::vector<size_t>& cuts) {
  // Shared by the bursts of one replay, so an open paste or a pasted CR is still remembered when
  // the next burst begins.
  InputDecoder d;
  std::vector<InputEvent> all;
  for (const std::string& burst : bursts) {
    // Quiet time is handled before feeding, and only when there is something to end; the row
    // "nothing to end" passes here without a call. EndPaste takes no event list, while EndString
    // does, so whatever it reports is added to the result.
    if (burst.empty() && InPaste(d)) EndPaste(d);
    if (burst.empty() && InString(d)) {
      std::vector<InputEvent> out;
      EndString(d, out);
      all.insert(all.end(), out.begin(), out.end());
    }
    // The burst size is added last so that the tail is always fed. With cuts {1, 2, 3} and a burst
    // of two bytes the ends become 1, 2, 2, 2: two pieces of one byte, then two ends that are
    // skipped. The cuts must ascend, since an offset at or below the previous end is passed over.
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(burst.size());
    for (size_t end : ends) {
      end = std::min(end, burst.size());
      if (end <= from) continue;
      std::vector<InputEvent> out;
      // Plain char may be signed, so the cast makes 0xC3 reach the decoder as 195 and not as a
      // negative number.
      for (size_t i = from; i < end; ++i) FeedByte(d, static_cast<uint8_t>(burst[i]), out);
      all.insert(all.end(), out.begin(), out.end());
      from = end;
    }
    // The timeout runs once the whole burst is in, never between pieces. A sequence cut by a read
    // boundary must therefore decode as if it had come whole, while one cut by a burst boundary is
    // treated as unfinished.
    if (AwaitingMore(d)) {
      std::vector<InputEvent> out;
      ExpireTimeout(d, out);
      all.insert(all.end(), out.begin(), out.end());
    }
    // One expiry has to settle whatever was held, even several bytes: ESC ESC [ must come out as
    // two Escapes and a bracket at once, not one step per timeout.
    EXPECT_FALSE(AwaitingMore(d)) << "still holding bytes after the timeout";
  }
  return all;
}

// Every case fed whole, one byte per read, and in two reads cut at every offset.
void ExpectTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.bursts, {}), c.expected) << "fed whole";
    // The same cuts are used for each burst of a case, so they are sized by the longest one and
    // Decode clamps them for the others.
    size_t longest = 0;
    for (const std::string& b : c.bursts) longest = std::max(longest, b.size());
    std::vector<size_t> everyByte;
    // Offset 0 and the full length are left out as they cut nothing. For ESC [ A the longest is 3,
    // the offsets are 1 and 2, and the pieces are three single bytes. A case whose bursts have one
    // byte gets no offsets and is just fed whole again.
    for (size_t i = 1; i < longest; ++i) everyByte.push_back(i);
    EXPECT_EQ(Decode(c.bursts, everyByte), c.expected) << "fed a byte at a time";
    for (size_t cut = 1; cut < longest; ++cut) {
      EXPECT_EQ(Decode(c.bursts, {cut}), c.expected) << "cut at " << cut;
    }
  }
}

// Control bytes keep their own code with scan 0, for example 0x1A as Char(26), except those that
// have a key or meaning of their own, such as 0x03, 0x08, 0x09 and 0x0D. Literals are split after
// a hex escape when a hex digit follows, because "\x03b" would be read as one escape. The s suffix
// on "\0" keeps the NUL, which a plain C string would lose.
TEST(InputDecoder, PlainKeysAndControls) {
  ExpectTable({
      {"printable", {"aZ~ 1"}, {Char('a'), Char('Z'), Char('~'), Char(' '), Char('1')}},
      {"CR is Enter", {"\r"}, {kEnter}},
      {"LF is Enter", {"\n"}, {kEnter}},
      {"DEL is Backspace", {"\x7f"}, {kBackspace}},
      {"BS is Backspace", {"\b"}, {kBackspace}},
      {"tab", {"\t"}, {kTab}},
      {"Ctrl-C is Ctrl-Break", {"\x03"}, {kBreak}},
      {"Ctrl-C between keys", {"a\x03" "b"}, {Char('a'), kBreak, Char('b')}},
      {"line editor controls",
       {"\x01\x04\x06\x13\x1a"},
       {Char(1), Char(4), Char(6), Char(19), Char(26)}},
      {"other controls",
       {"\x02\x07\x0b\x0c\x18"},
       {Char(2), Char(7), Char(11), Char(12), Char(24)}},
      {"0x1C..0x1F", {"\x1c\x1d\x1e\x1f"}, {Char(28), Char(29), Char(30), Char(31)}},
      {"NUL is Ctrl-@", {"\0"s}, {Extended(3)}},
  });
}

// An ESC that opens no sequence comes out as Escape, and the bytes after it are decoded as if they
// stood alone, so ESC Ctrl-C still breaks and ESC with a two-byte UTF-8 letter gives that letter.
// ESC [ and ESC O are held, because either may begin a key; the timeout turns them into Escape and
// a character. In ESC O K the K cannot end a key, so three events come out, whereas ESC O A is Up.
// Text after ESC ] yields no events, but Enter and Ctrl-C still get through it.
TEST(InputDecoder, EscapeThenKeyIsEscape) {
  // tmux within its escape-time and screen pass Escape typed quickly before a key on as ESC and
  // that key's bytes in one write.
  ExpectTable({
      {"lone ESC after the timeout", {"\033"}, {kEscape}},
      {"ESC ESC", {"\033\033"}, {kEscape, kEscape}},
      {"ESC, pause, ESC", {"\033", "\033"}, {kEscape, kEscape}},
      {"ESC, pause, letter", {"\033", "q"}, {kEscape, Char('q')}},
      {"ESC letter", {"\033q"}, {kEscape, Char('q')}},
      {"ESC capital", {"\033Q"}, {kEscape, Char('Q')}},
      {"ESC, then initials", {"\033jd"}, {kEscape, Char('j'), Char('d')}},
      {"field retyped after ESC",
       {"ab\033x0.4"},
       {Char('a'), Char('b'), kEscape, Char('x'), Char('0'), Char('.'), Char('4')}},
      {"ESC digit and punctuation",
       {"\0331\033=\033!\033`"},
       {kEscape, Char('1'), kEscape, Char('='), kEscape, Char('!'), kEscape, Char('`')}},
      {"ESC space", {"\033 "}, {kEscape, Char(' ')}},
      {"ESC ESC letter", {"\033\033q"}, {kEscape, kEscape, Char('q')}},
      {"three ESCs", {"\033\033\033"}, {kEscape, kEscape, kEscape}},
      {"three ESCs and a letter", {"\033\033\033q"}, {kEscape, kEscape, kEscape, Char('q')}},
      // Escape typed right before a key that sends a sequence, as ssh and multiplexers pass
      // them on; no Alt is read into the extra ESC.
      {"ESC then Up", {"\033\033[A"}, {kEscape, Extended(72)}},
      {"ESC then Up in SS3", {"\033\033OA"}, {kEscape, Extended(72)}},
      {"ESC then F1", {"\033\033OP"}, {kEscape, Extended(59)}},
      {"ESC then F1, VT220", {"\033\033[11~"}, {kEscape, Extended(59)}},
      {"ESC then a paste",
       {"\033\033[200~xy\033[201~"},
       {kEscape, Pasted('x'), Pasted('y')}},
      {"ESC, pause, Up", {"\033", "\033[A"}, {kEscape, Extended(72)}},
      {"ESC UTF-8", {"\033\xC3\xA9x"}, {kEscape, Char(0x82), Char('x')}},
      {"ESC UTF-8 of no CP437 code", {"\033\xE2\x82\xAC" "a"}, {kEscape, Char('a')}},
      {"ESC stray continuation", {"\033\x80" "a"}, {kEscape, Char('a')}},
      {"ESC Enter", {"\033\r"}, {kEscape, kEnter}},
      {"ESC Backspace", {"\033\x7f"}, {kEscape, kBackspace}},
      {"ESC Tab", {"\033\t"}, {kEscape, kTab}},
      {"ESC Ctrl-C", {"\033\x03"}, {kEscape, kBreak}},
      {"ESC Ctrl-A", {"\033\x01"}, {kEscape, Char(1)}},
      {"ESC NUL", {"\033\0"s}, {kEscape, Extended(3)}},
      // Other string introducers open no string: only ESC ] does, which no key sends.
      {"ESC P", {"\033Peter"}, {kEscape, Char('P'), Char('e'), Char('t'), Char('e'), Char('r')}},
      {"ESC ] then the quiet time", {"\033]x", kQuietTime, "y"}, {Char('y')}},
      {"ESC _", {"\033_x"}, {kEscape, Char('_'), Char('x')}},
      {"ESC ^", {"\033^x"}, {kEscape, Char('^'), Char('x')}},
      {"Ctrl-C after ESC P breaks", {"\033Pa\x03"}, {kEscape, Char('P'), Char('a'), kBreak}},
      {"Enter after ESC ] is Enter", {"\033]ab\r"}, {kEnter}},
      {"Ctrl-C after ESC ] breaks", {"\033]4;0;rgb:00\x03"}, {kBreak}},
      {"ESC P then the timeout", {"\033P"}, {kEscape, Char('P')}},
      // ESC O opens SS3 only when a key's final or a parameter follows.
      {"ESC O then the timeout", {"\033O"}, {kEscape, Char('O')}},
      {"ESC O, pause, letter", {"\033O", "K"}, {kEscape, Char('O'), Char('K')}},
      {"ESC O not a final", {"\033OK"}, {kEscape, Char('O'), Char('K')}},
      {"ESC O lower-case not a final", {"\033Oh"}, {kEscape, Char('O'), Char('h')}},
      {"ESC O space", {"\033O "}, {kEscape, Char('O'), Char(' ')}},
      {"ESC O Enter", {"\033O\r"}, {kEscape, Char('O'), kEnter}},
      {"ESC O Ctrl-C", {"\033O\x03"}, {kEscape, Char('O'), kBreak}},
      {"ESC O UTF-8", {"\033O\xC3\xA9"}, {kEscape, Char('O'), Char(0x82)}},
      {"ESC O then a sequence", {"\033O\033[A"}, {kEscape, Char('O'), Extended(72)}},
      {"ESC ESC O then the timeout", {"\033\033O"}, {kEscape, kEscape, Char('O')}},
      {"ESC ESC O not a final", {"\033\033OK"}, {kEscape, kEscape, Char('O'), Char('K')}},
      {"ESC [ then the timeout", {"\033["}, {kEscape, Char('[')}},
      {"ESC ESC [ then the timeout", {"\033\033["}, {kEscape, kEscape, Char('[')}},
  });
}

// Terminals that a shell or multiplexer left sending modified keys as sequences: xterm's
// modifyOtherKeys and the CSI u form. Each is the key typed plainly.
TEST(InputDecoder, ModifiedKeysAsSequences) {
  // The modifier parameter is 1 plus a bit sum of Shift 1, Alt 2 and Ctrl 4, so 5 means Ctrl. The
  // first form puts the key code last and the u form puts it first. Ctrl keeps the low five bits
  // of a letter: 97 gives 1, 70 gives 6, and 99 gives 3, which is the break. Alt is dropped, so
  // 120 with modifier 3 is a plain x. Codes above ASCII go through code page 437: 233 becomes
  // 0x82, and 8364 has no place there and yields nothing.
  ExpectTable({
      {"modifyOtherKeys Ctrl-C", {"\033[27;5;99~"}, {kBreak}},
      {"modifyOtherKeys Ctrl-A", {"\033[27;5;97~"}, {Char(1)}},
      {"modifyOtherKeys Ctrl-Shift-F", {"\033[27;6;70~"}, {Char(6)}},
      {"modifyOtherKeys Shift-A", {"\033[27;2;65~"}, {Char('A')}},
      {"modifyOtherKeys Enter", {"\033[27;5;13~"}, {kEnter}},
      {"CSI u Ctrl-C", {"\033[99;5u"}, {kBreak}},
      {"CSI u Ctrl-S", {"\033[115;5u"}, {Char(19)}},
      {"CSI u Ctrl-D", {"\033[100;5u"}, {Char(4)}},
      {"CSI u Escape", {"\033[27u"}, {kEscape}},
      {"CSI u Enter", {"\033[13u"}, {kEnter}},
      {"CSI u Backspace", {"\033[127u"}, {kBackspace}},
      {"CSI u Alt-x", {"\033[120;3u"}, {Char('x')}},
      {"CSI u e acute", {"\033[233u"}, {Char(0x82)}},
      {"CSI u of no CP437 character", {"\033[8364u" "a"}, {Char('a')}},
      {"CSI u with an unknown modifier", {"\033[97;99u"}, {}},
  });
}

// On arrival a single ESC may be the key or the head of a sequence, so no event may appear until
// the host reports that nothing followed.
TEST(InputDecoder, HoldsEscapeUntilTimeout) {
  InputDecoder d;
  std::vector<InputEvent> out;
  FeedByte(d, 0x1B, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(AwaitingMore(d));
  // Expiry both delivers the held Escape and clears the waiting state; if it did only the first,
  // the host would go on arming its timer.
  ExpireTimeout(d, out);
  EXPECT_EQ(out, std::vector<InputEvent>{kEscape});
  EXPECT_FALSE(AwaitingMore(d));
}

// Pins down when the host has to run its short timer: only with a character or sequence half read.
// A mouse report of this kind needs three bytes after the M, so with two of them the decoder still
// waits, and an open paste with no partial sequence does not count as waiting.
TEST(InputDecoder, WaitsOnlyForUnfinishedInput) {
  struct Hold {
    std::string bytes;
    bool awaiting;
  };
  const Hold holds[] = {
      {"a", false},        {"\033[A", false},       {"\033[1;5", true},
      {"\xC3", true},      {"\xC3\xA9", false},     {"\033O", true},
      {"\033OK", false},   {"\033]0;title", false},  // a string has a clock of its own
      {"\033[M !", true},  {"\033[200~ab\r", false},  // no timer for every pasted byte
  };
  for (const Hold& h : holds) {
    SCOPED_TRACE(h.bytes);
    // A new decoder for each row, as several rows leave theirs in the middle of a sequence or
    // paste.
    InputDecoder d;
    std::vector<InputEvent> out;
    for (char c : h.bytes) FeedByte(d, static_cast<uint8_t>(c), out);
    EXPECT_EQ(AwaitingMore(d), h.awaiting);
  }
}

// F1 to F10 are consecutive, so the tables write F4 as kF1 + 3, which is 62. F11 and F12 lie
// outside that run and need constants of their own.
constexpr uint8_t kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kHome = 71, kEnd = 79,
                  kPgUp = 73, kPgDn = 81, kIns = 82, kDel = 83, kF1 = 59, kF11 = 133, kF12 = 134;

// A short row for the frequent case of one sequence that gives exactly one extended key.
struct Named {
  std::string name;
  std::string bytes;
  uint8_t scan;
};

// Turns each row into a case with a single burst and goes through ExpectTable, so these keys are
// also tried at each possible cut.
void ExpectNamed(const std::vector<Named>& keys) {
  std::vector<Case> cases;
  for (const Named& k : keys) cases.push_back({k.name, {k.bytes}, {Extended(k.scan)}});
  ExpectTable(cases);
}

// Different terminals send different bytes for one key, and the scan code must come out the same.
// Some forms differ by one byte only: ESC [ A is Up, but ESC [ [ A is F1, so the second bracket
// must not be taken for the end of the sequence. The numbers before the tilde have gaps, 15 being
// F5 and 17 being F6, so they cannot be mapped by one subtraction. Back tab has ascii 0 and scan
// 15, unlike kTab, which carries ascii 9 as well.
TEST(InputDecoder, NamedKeysOfEachTerminal) {
  ExpectNamed({
      // xterm and VTE, normal cursor mode
      {"xterm Up", "\033[A", kUp},
      {"xterm Down", "\033[B", kDown},
      {"xterm Right", "\033[C", kRight},
      {"xterm Left", "\033[D", kLeft},
      {"xterm Home", "\033[H", kHome},
      {"xterm End", "\033[F", kEnd},
      {"xterm PgUp", "\033[5~", kPgUp},
      {"xterm PgDn", "\033[6~", kPgDn},
      {"xterm Ins", "\033[2~", kIns},
      {"xterm Del", "\033[3~", kDel},
      {"xterm F1", "\033OP", kF1},
      {"xterm F2", "\033OQ", kF1 + 1},
      {"xterm F3", "\033OR", kF1 + 2},
      {"xterm F4", "\033OS", kF1 + 3},
      {"xterm F5", "\033[15~", kF1 + 4},
      {"xterm F6", "\033[17~", kF1 + 5},
      {"xterm F7", "\033[18~", kF1 + 6},
      {"xterm F8", "\033[19~", kF1 + 7},
      {"xterm F9", "\033[20~", kF1 + 8},
      {"xterm F10", "\033[21~", kF1 + 9},
      {"xterm F11", "\033[23~", kF11},
      {"xterm F12", "\033[24~", kF12},
      // application cursor mode (xterm, VTE, tmux, screen)
      {"SS3 Up", "\033OA", kUp},
      {"SS3 Down", "\033OB", kDown},
      {"SS3 Right", "\033OC", kRight},
      {"SS3 Left", "\033OD", kLeft},
      {"SS3 Home", "\033OH", kHome},
      {"SS3 End", "\033OF", kEnd},
      // CSI form of F1..F4 without modifier
      {"CSI F1", "\033[P", kF1},
      {"CSI F4", "\033[S", kF1 + 3},
      // Linux console, tmux and screen
      {"linux Home", "\033[1~", kHome},
      {"linux End", "\033[4~", kEnd},
      {"linux F1", "\033[[A", kF1},
      {"linux F2", "\033[[B", kF1 + 1},
      {"linux F3", "\033[[C", kF1 + 2},
      {"linux F4", "\033[[D", kF1 + 3},
      {"linux F5", "\033[[E", kF1 + 4},
      // rxvt and urxvt
      {"rxvt Home", "\033[7~", kHome},
      {"rxvt End", "\033[8~", kEnd},
      {"rxvt F1", "\033[11~", kF1},
      {"rxvt F2", "\033[12~", kF1 + 1},
      {"rxvt F3", "\033[13~", kF1 + 2},
      {"rxvt F4", "\033[14~", kF1 + 3},
      // Shift-Tab
      {"back tab", "\033[Z", 15},
  });
}

// Modifier 8 is 1 + 1 + 2 + 4, all three keys, and gives the Alt code 152 for Up; 9 is 1 + 8,
// Meta. Shift leaves cursor keys unchanged but selects another code for function keys. F1 to F10
// form runs starting at 84 with Shift, 94 with Ctrl and 104 with Alt, so Ctrl-F4 is 94 + 3 = 97.
// F11 and F12 use separate pairs from 135 up. In the rxvt forms $ is Shift, ^ is Ctrl and @ is
// both, and number 25 is Shift-F3, 84 + 2 = 86, until ^ makes it 96.
TEST(InputDecoder, ModifiersFollowTheEnhancedKeyboard) {
  ExpectNamed({
      {"Shift-Up is Up", "\033[1;2A", kUp},
      {"Shift-End is End", "\033[1;2F", kEnd},
      {"Shift-PgDn is PgDn", "\033[6;2~", kPgDn},
      {"Ctrl-Left", "\033[1;5D", 115},
      {"Ctrl-Right", "\033[1;5C", 116},
      {"Ctrl-End", "\033[1;5F", 117},
      {"Ctrl-PgDn", "\033[6;5~", 118},
      {"Ctrl-Home", "\033[1;5H", 119},
      {"Ctrl-PgUp", "\033[5;5~", 132},
      {"Ctrl-Up", "\033[1;5A", 141},
      {"Ctrl-Down", "\033[1;5B", 145},
      {"Ctrl-Ins", "\033[2;5~", 146},
      {"Ctrl-Del", "\033[3;5~", 147},
      {"Alt-Home", "\033[1;3H", 151},
      {"Alt-Up", "\033[1;3A", 152},
      {"Alt-PgUp", "\033[5;3~", 153},
      {"Alt-Left", "\033[1;3D", 155},
      {"Alt-Right", "\033[1;3C", 157},
      {"Alt-End", "\033[1;3F", 159},
      {"Alt-Down", "\033[1;3B", 160},
      {"Alt-PgDn", "\033[6;3~", 161},
      {"Alt-Ins", "\033[2;3~", 162},
      {"Alt-Del", "\033[3;3~", 163},
      {"Shift-F1", "\033[1;2P", 84},
      {"Shift-F4", "\033[1;2S", 87},
      {"Shift-F5", "\033[15;2~", 88},
      {"Shift-F10", "\033[21;2~", 93},
      {"Ctrl-F1", "\033[1;5P", 94},
      {"Ctrl-F10", "\033[21;5~", 103},
      {"Alt-F1", "\033[1;3P", 104},
      {"Alt-F10", "\033[21;3~", 113},
      {"Shift-F11", "\033[23;2~", 135},
      {"Shift-F12", "\033[24;2~", 136},
      {"Ctrl-F11", "\033[23;5~", 137},
      {"Ctrl-F12", "\033[24;5~", 138},
      {"Alt-F11", "\033[23;3~", 139},
      {"Alt-F12", "\033[24;3~", 140},
      // Alt before Ctrl before Shift
      {"Shift-Alt-F1", "\033[1;4P", 104},
      {"Ctrl-Shift-F1", "\033[1;6P", 94},
      {"Ctrl-Alt-F1", "\033[1;7P", 104},
      {"Ctrl-Alt-Shift-Up", "\033[1;8A", 152},
      {"Meta counts as Alt", "\033[1;9A", 152},
      // older xterm forms: the modifier as the only parameter, also after SS3
      {"SS3 Shift-F1", "\033O2P", 84},
      {"SS3 Ctrl-F4", "\033O5S", 97},
      {"SS3 Ctrl-Up", "\033O5A", 141},
      {"CSI m A", "\033[5A", 141},
      // rxvt: modifiers in the final byte, Shift-arrows in CSI, Ctrl-arrows in SS3
      {"rxvt Shift-Up", "\033[a", kUp},
      {"rxvt Shift-Down", "\033[b", kDown},
      {"rxvt Shift-Right", "\033[c", kRight},
      {"rxvt Shift-Left", "\033[d", kLeft},
      {"rxvt Ctrl-Up", "\033Oa", 141},
      {"rxvt Ctrl-Down", "\033Ob", 145},
      {"rxvt Ctrl-Right", "\033Oc", 116},
      {"rxvt Ctrl-Left", "\033Od", 115},
      {"rxvt Ctrl-Home", "\033[7^", 119},
      {"rxvt Ctrl-End", "\033[8^", 117},
      {"rxvt Ctrl-PgUp", "\033[5^", 132},
      {"rxvt Ctrl-Del", "\033[3^", 147},
      {"rxvt Shift-Ins", "\033[2$", kIns},
      {"rxvt Shift-Home", "\033[7$", kHome},
      {"rxvt Ctrl-F1", "\033[11^", 94},
      {"rxvt Shift-F11", "\033[23$", 135},
      {"rxvt Shift-F12", "\033[24$", 136},
      {"rxvt Ctrl-F12", "\033[24^", 138},
      {"rxvt Ctrl-Shift-F12", "\033[24@", 138},
      // F13..F20 stand for Shift-F3..F10 on the Linux console and rxvt
      {"Shift-F3 as F13", "\033[25~", 86},
      {"Shift-F4 as F14", "\033[26~", 87},
      {"Shift-F5 as F15", "\033[28~", 88},
      {"Shift-F6 as F16", "\033[29~", 89},
      {"Shift-F7 as F17", "\033[31~", 90},
      {"Shift-F8 as F18", "\033[32~", 91},
      {"Shift-F9 as F19", "\033[33~", 92},
      {"Shift-F10 as F20", "\033[34~", 93},
      {"rxvt Ctrl-Shift-F3", "\033[25^", 96},
  });
}

// Apart from X for the equals sign, these finals lie 0x40 above the character they stand for: p is
// 0x70 and gives 0x30, the digit 0, and M gives 13, Enter. Several keys share a burst, so the
// decoder must be ready for a new sequence right after each final.
TEST(InputDecoder, ApplicationKeypadGivesItsCharacters) {
  ExpectTable({
      {"keypad Enter", {"\033OM"}, {kEnter}},
      {"keypad digits", {"\033Op\033Ou\033Oy"}, {Char('0'), Char('5'), Char('9')}},
      {"keypad operators",
       {"\033Oj\033Ok\033Om\033Oo\033On\033OX"},
       {Char('*'), Char('+'), Char('-'), Char('/'), Char('.'), Char('=')}},
  });
}

// The x after a sequence shows that its end was found exactly: stopping early would let leftover
// bytes through as characters, and stopping late would eat the x. The three bytes after the M of a
// raw mouse report are data even when one is 0x1B. Controls inside a sequence are delivered at
// once while its parameters are kept, so Enter and the break come before Ctrl-Up, 141. A sequence
// cut short after a parameter disappears at the timeout, unlike a bare ESC [, which becomes Escape
// and a bracket.
TEST(InputDecoder, SwallowsOtherSequencesWhole) {
  ExpectTable({
      {"keypad 5 (CSI E)", {"\033[Ex"}, {Char('x')}},
      {"keypad 5 (SS3 E)", {"\033OEx"}, {Char('x')}},
      {"unknown number key", {"\033[99~x"}, {Char('x')}},
      {"bad modifier", {"\033[1;99Ax"}, {Char('x')}},
      {"too many parameters", {"\033[1;2;3Ax"}, {Char('x')}},
      {"key parameter other than 1", {"\033[2;5Ax"}, {Char('x')}},
      {"colon parameters", {"\033[1;5:1Ax"}, {Char('x')}},
      {"device attributes reply", {"\033[?62;22cx"}, {Char('x')}},
      {"secondary attributes reply", {"\033[>0;276;0cx"}, {Char('x')}},
      {"cursor position report", {"\033[12;40Rx"}, {Char('x')}},
      {"mode report with $ intermediate", {"\033[?2026;2$yx"}, {Char('x')}},
      {"focus in", {"\033[Ix"}, {Char('x')}},
      {"focus out", {"\033[Ox"}, {Char('x')}},
      {"SGR mouse press", {"\033[<0;12;5Mx"}, {Char('x')}},
      {"SGR mouse release", {"\033[<0;12;5mx"}, {Char('x')}},
      {"urxvt mouse", {"\033[32;12;5Mx"}, {Char('x')}},
      {"X10 mouse with raw bytes", {"\033[M !\"x"}, {Char('x')}},
      {"X10 mouse with high bytes", {"\033[M\xE0\xFF\x1bx"}, {Char('x')}},
      {"paste end outside a paste", {"\033[201~x"}, {Char('x')}},
      {"unknown Linux function key", {"\033[[Zx"}, {Char('x')}},
      // As a terminal's parser executes them; a slow link may cut an answer with a key between.
      {"controls inside CSI act as typed",
       {"\033[1;\r\x03" "5Ax"},
       {kEnter, kBreak, Extended(141), Char('x')}},
      {"CAN cancels a sequence", {"\033[1;5\x18x"}, {Char('x')}},
      {"ESC breaks off a CSI", {"\033[1;\033[B"}, {Extended(kDown)}},
      {"CSI cut short", {"\033[1;5", "x"}, {Char('x')}},
      {"SS3 cut short", {"\033O5", "x"}, {Char('x')}},
      {"Linux key cut short", {"\033[[", "A"}, {Char('A')}},
      {"mouse cut short", {"\033[M ", "x"}, {Char('x')}},
  });
}

// A sequence too long to store must be dropped whole, yet still read to its final byte so that the
// x survives. Keeping only the first bytes would be as wrong as keeping only the last: 1;5
// followed by a hundred zeros could then pass for Ctrl-Up. The rows set no exact limit, but a
// parameter run of 103 bytes has to count as too long.
TEST(InputDecoder, SwallowsOverlongSequences) {
  ExpectTable({
      {"long parameters", {"\033[" + std::string(300, '1') + "Ax"}, {Char('x')}},
      {"long separators", {"\033[" + std::string(300, ';') + "~x"}, {Char('x')}},
      // would read as Ctrl-Up if the decoder kept only what fits
      {"valid tail after a long head", {"\033[" + std::string(100, '0') + "1;5Ax"}, {Char('x')}},
      {"valid head before a long tail", {"\033[1;5" + std::string(100, '0') + "Ax"}, {Char('x')}},
      {"long SS3", {"\033O" + std::string(100, '5') + "Ax"}, {Char('x')}},
      {"long and cut short", {"\033[" + std::string(300, '1'), "x"}, {Char('x')}},
  });
}

// Bytes are first joined into a code point and then looked up: C3 A9 is U+00E9 and gives 0x82, E2
// 96 91 is U+2591 and gives 0xB0. Malformed or unmapped input yields no event and no substitute
// character. A byte that breaks off a character is itself decoded afresh, so C3 C3 A9 still gives
// one letter and C3 before ESC [ A still gives Up. After a timeout the forgotten lead does not
// come back, which leaves a late A9 as a stray that is dropped.
TEST(InputDecoder, DecodesUtf8ThroughCodePage437) {
  ExpectTable({
      {"e acute", {"\xC3\xA9"}, {Char(0x82)}},
      {"A umlaut", {"\xC3\x84"}, {Char(0x8E)}},
      {"sharp s", {"\xC3\x9F"}, {Char(0xE1)}},
      {"light shade", {"\xE2\x96\x91"}, {Char(0xB0)}},
      {"house", {"\xE2\x8C\x82"}, {Char(0x7F)}},
      {"no-break space", {"\xC2\xA0"}, {Char(0xFF)}},
      {"between ASCII", {"a\xC3\xA9" "b"}, {Char('a'), Char(0x82), Char('b')}},
      {"no CP437 code: euro", {"\xE2\x82\xAC" "a"}, {Char('a')}},
      {"no CP437 code: emoji", {"\xF0\x9F\x98\x80" "a"}, {Char('a')}},
      {"no CP437 code: C1 control", {"\xC2\x85" "a"}, {Char('a')}},
      {"stray continuation", {"\x80\xBF" "a"}, {Char('a')}},
      {"lead then ASCII", {"\xC3" "a"}, {Char('a')}},
      {"lead then lead", {"\xC3\xC3\xA9"}, {Char(0x82)}},
      {"three-byte cut by ASCII", {"\xE2\x96" "a"}, {Char('a')}},
      {"lead then ESC sequence", {"\xC3\033[A"}, {Extended(kUp)}},
      {"overlong two-byte", {"\xC0\xAF" "a"}, {Char('a')}},
      {"overlong three-byte", {"\xE0\x80\xAF" "a"}, {Char('a')}},
      {"overlong four-byte", {"\xF0\x80\x80\xAF" "a"}, {Char('a')}},
      {"surrogate", {"\xED\xA0\x80" "a"}, {Char('a')}},
      {"beyond U+10FFFF", {"\xF4\x90\x80\x80" "a"}, {Char('a')}},
      {"never-used bytes", {"\xF8\xFE\xFF" "a"}, {Char('a')}},
      {"cut short by the timeout", {"\xC3", "\xA9"}, {}},
      {"three-byte cut short by the timeout", {"\xE2\x96", "a"}, {Char('a')}},
  });
}

const std::string kPasteStart = "\033[200~";
const std::string kPasteEnd = "\033[201~";

// Takes the text as it should come out, after line breaks and tabs have become spaces. It maps
// byte by byte, so it suits ASCII only; the row with an accented letter names its code page value
// directly.
std::vector<InputEvent> PastedText(const std::string& text) {
  std::vector<InputEvent> keys;
  for (char c : text) keys.push_back(Pasted(static_cast<uint8_t>(c)));
  return keys;
}

TEST(InputDecoder, BracketedPaste) {
  // The pasted CR becomes a space, and the LF that follows the end marker is typed. It must not be
  // taken for the second half of a CR LF pair, so a real Enter is expected.
  std::vector<InputEvent> thenEnter = PastedText("a ");
  thenEnter.push_back(kEnter);
  // Pastes do not nest: the second start marker is ignored, so a single end marker closes the
  // paste and the c counts as typed.
  std::vector<InputEvent> nested = PastedText("ab");
  nested.push_back(Char('c'));
  // CR LF gives one space while CR CR and LF LF give two, even when a read or a pause falls
  // between CR and LF. Inside a paste nothing may act as a command: Ctrl-C does not break, ESC
  // never becomes Escape, and keys sent as sequences vanish. ESC takes just the one character
  // after it along, so in ESC ( B the bracket goes and the B stays as text. The timeout discards a
  // lone ESC but leaves the paste open.
  ExpectTable({
      {"text", {kPasteStart + "abc" + kPasteEnd}, PastedText("abc")},
      {"line breaks become spaces", {kPasteStart + "a\rb\nc\r\nd\r\re\n\nf" + kPasteEnd},
       PastedText("a b c d  e  f")},
      {"tab becomes a space", {kPasteStart + "a\tb" + kPasteEnd}, PastedText("a b")},
      {"controls dropped, no break",
       {kPasteStart + "a\x03\x01\x7f\b\x1a\0b"s + kPasteEnd},
       PastedText("ab")},
      {"UTF-8", {kPasteStart + "\xC3\xA9" + kPasteEnd}, {Pasted(0x82)}},
      {"sequences swallowed",
       {kPasteStart + "a\033[Ab\033[1;5Cc\033OPd\033Oxe" + kPasteEnd},
       PastedText("abcde")},
      {"ESC and a character dropped",
       {kPasteStart + "a\033xb\033\xC3\xA9" "c\033(Bd" + kPasteEnd},
       PastedText("abcBd")},
      {"a string swallowed", {kPasteStart + "a\033]0;t\x07" "b" + kPasteEnd}, PastedText("ab")},
      {"ESC ESC dropped", {kPasteStart + "a\033\033[Ab" + kPasteEnd}, PastedText("ab")},
      {"lone ESC dropped", {kPasteStart + "a\033", "b" + kPasteEnd}, PastedText("ab")},
      {"ESC before a control dropped", {kPasteStart + "a\033\rb" + kPasteEnd}, PastedText("a b")},
      {"survives a pause", {kPasteStart + "ab", "cd" + kPasteEnd}, PastedText("abcd")},
      {"CR LF pair across reads", {kPasteStart + "a\r", "\nb" + kPasteEnd}, PastedText("a b")},
      {"Enter again after the end", {kPasteStart + "a\r" + kPasteEnd + "\n"}, thenEnter},
      {"start inside a paste ignored",
       {kPasteStart + "a" + kPasteStart + "b" + kPasteEnd + "c"},
       nested},
  });
}

// Covers a paste whose end marker never comes, which would otherwise leave Enter, Escape and
// Ctrl-C without effect for good. Once quiet time has passed, the same bytes act as keys again,
// and an end marker that turns up late is swallowed like other unknown sequences.
TEST(InputDecoder, UnendedPasteEndsWhenQuiet) {
  std::vector<InputEvent> typedAfter = PastedText("ab");
  typedAfter.insert(typedAfter.end(), {Char('c'), kEnter});
  // Ending the paste must also forget the CR it ended on; otherwise the next LF would be taken as
  // the rest of a pair and the Enter would be lost.
  std::vector<InputEvent> crThenEnter = PastedText("a ");
  crThenEnter.push_back(kEnter);
  ExpectTable({
      {"keys typed again", {kPasteStart + "ab", kQuietTime, "c\r"}, typedAfter},
      {"Ctrl-C breaks again", {kPasteStart + "a\x03", kQuietTime, "\x03"}, {Pasted('a'), kBreak}},
      {"Escape again", {kPasteStart + "a\033", kQuietTime, "\033"}, {Pasted('a'), kEscape}},
      {"late end marker swallowed",
       {kPasteStart + "a", kQuietTime, kPasteEnd + "b"},
       {Pasted('a'), Char('b')}},
      {"LF after a pasted CR is Enter", {kPasteStart + "a\r", kQuietTime, "\n"}, crThenEnter},
      {"next paste", {kPasteStart + "a", kQuietTime, kPasteStart + "b" + kPasteEnd + "c"},
       {Pasted('a'), Pasted('b'), Char('c')}},
      {"nothing to end", {"a", kQuietTime, "b"}, {Char('a'), Char('b')}},
  });
}

// Works without Decode, which would expire the timeout after the burst and so clear the held bytes
// before EndPaste could meet them.
TEST(InputDecoder, EndPasteDropsHeldBytes) {
  for (const std::string& held : {"\033[20"s, "\xC3"s, "\033"s, "\033[M "s}) {
    SCOPED_TRACE(held);
    InputDecoder d;
    std::vector<InputEvent> out;
    for (char c : kPasteStart + held) FeedByte(d, static_cast<uint8_t>(c), out);
    EXPECT_TRUE(InPaste(d));
    EndPaste(d);
    EXPECT_FALSE(InPaste(d));
    EXPECT_FALSE(AwaitingMore(d));
    // These bytes would show up leftovers: after a held ESC [ 2 0 the 1 and ~ would complete an
    // end marker, and after the unfinished mouse report they would be taken as its last two bytes.
    // All three must come out as typed characters.
    for (char c : "1~x"s) FeedByte(d, static_cast<uint8_t>(c), out);
    EXPECT_EQ(out, (std::vector<InputEvent>{Char('1'), Char('~'), Char('x')}));
  }
}

}  // namespace
