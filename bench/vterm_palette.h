// OSC 4 and OSC 104 for libvterm, which leaves both alone: palette entries set, queried (the
// answer in xterm's form) and reset.
#pragma once
#include <vterm.h>

#include <string>
#include <string_view>

// Acts on an OSC's text ("4;1;rgb:aa/00/00", "4;1;?", "104"); false when it is neither of the
// two. Answers to queries are appended to answers; returns how many through queries.
bool ApplyPaletteOsc(VTermState* state, const VTermColor* defaults, std::string_view text,
                     std::string& answers, int& queries);
