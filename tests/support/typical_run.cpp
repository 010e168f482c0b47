/*
 * Reads the fixture's "name = value" lines into a map that keeps each name's values in order, then
 * copies the names the tests use into one TypicalRun shared by later calls. A malformed line or a
 * wrong number of values is recorded as a test failure, and reading goes on with blanks or the
 * values at hand.
 */
#include "tests/support/typical_run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>

#include "tests/support/files.h"

namespace {

// The lines of "name = value", each name's values in the file's order.
std::map<std::string, std::vector<std::string>> Values(const std::string& file) {
  std::map<std::string, std::vector<std::string>> values;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t equals = line.find(" =");
    if (equals == std::string::npos) {
      ADD_FAILURE() << "typical-run.txt: no \" =\" in \"" << line << "\"";
      continue;
    }
    // Drops one blank after the equals sign if there is one: in "handle = x" the match is at 6 and
    // the value starts at 9. "handle =" ends at 8, which substr accepts as an empty value.
    const std::size_t value = equals + 2 + (line.size() > equals + 2 && line[equals + 2] == ' ');
    values[line.substr(0, equals)].push_back(line.substr(value));
  }
  return values;
}

TypicalRun Read() {
  auto values = Values(Fixture("typical-run.txt"));
  // Indexing the map adds an empty list for an absent name, so a missing name is reported as 0
  // values and read as an empty string.
  auto one = [&](const char* name) {
    const std::vector<std::string>& v = values[name];
    if (v.size() != 1) ADD_FAILURE() << "typical-run.txt: " << v.size() << " values of " << name;
    return v.empty() ? std::string() : v.front();
  };
  auto eight = [&](const char* name) {
    std::array<std::string, 8> out;
    const std::vector<std::string>& v = values[name];
    if (v.size() != out.size()) ADD_FAILURE() << "typical-run.txt: " << v.size() << " values of " << name;
    for (std::size_t k = 0; k < out.size() && k < v.size(); ++k) out[k] = v[k];
    return out;
  };
  TypicalRun run;
  for (const std::string& entry : values["menu"]) {
    std::istringstream fields(entry);
    std::string word;
    MenuEntry e{};
    if (!(fields >> word >> e.column >> e.row)) ADD_FAILURE() << "typical-run.txt: menu = " << entry;
    e.text = " " + word + " ";
    run.menu.push_back(e);
  }
  run.initialsPrompt = one("initials prompt");
  run.whereToSend = one("where to send");
  run.initials = one("initials");
  run.handle = one("handle");
  run.realName = one("real name");
  run.voiceNumber = one("voice number");
  run.bbs = eight("bbs");
  run.ansi = eight("ansi");
  run.coding = eight("coding");
  return run;
}

}  // namespace

const TypicalRun& TheTypicalRun() {
  static const TypicalRun run = Read();
  return run;
}
