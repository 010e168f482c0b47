// The application file: the run's record as the plain CP437 text file the applicant sends in.
#pragma once
#include <string>
#include <string_view>

#include "display/text.h"
#include "record/application_record.h"

// The whole file, byte for byte: header, generic information and BBS question, the BBS block
// after "Yes", one section per completed division, the closing; every line ends CR LF.
std::string FormatApplicationFile(const ApplicationRecord& r);

// initials + "-varn.app" in CP437, with every '/' made '_' so the name never becomes a path.
std::string ApplicationFileName(const Text<3>& initials);

// The name to open on this system: every code of a CP437 name that is not plain ASCII text
// (0..31, 127..255) as its glyph in UTF-8, so that shells show the characters the user typed and
// no control byte gets into a name. Only the name is converted, never the file's content.
std::string HostFileName(std::string_view cp437Name);

// Names the file from record.initials in record.outputFileName and writes it into the current
// directory, replacing an earlier one. Returns only on success; a failure ends the process with
// the run-time error report, and where the name is what stood in the way, a line on standard
// error after the terminal is given back that says why.
void WriteApplicationFile();
