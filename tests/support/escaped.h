// Bytes written out readably: printable ASCII as it is, everything else (and the backslash) as
// \xNN, so that a record or a failure message shows exactly what a terminal sent or received.
#pragma once
#include <string>
#include <string_view>

std::string EscapedBytes(std::string_view bytes);
