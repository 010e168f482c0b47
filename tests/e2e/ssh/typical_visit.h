// The typical run as a visitor types it: the ansi form with the generic and BBS answers, the
// coding form, the initials and the closing screens; step by step, each step's keys and what
// shows once they are taken, so a visit can also be cut off after any step.
#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/files.h"
#include "tests/support/typical_run.h"

namespace e2e::ssh {

// The title has come up: the visit has the program.
inline bool ShowsTitle(const PtyTerminal& t) {
  return t.screenText().find("JOIN VARN RIGHT NOW!!!") != std::string::npos;
}

// The names in a folder, sorted; none when it cannot be read.
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct VisitAnswers {
  std::string initials, handle, realName, voiceNumber;
  std::array<std::string, 8> bbs, ansi, coding;
};

// The answers of tests/fixtures/typical-run.txt, which write tests/fixtures/typical-run.app.
inline VisitAnswers TypicalAnswers() {
  const TypicalRun& r = TheTypicalRun();
  return {r.initials, r.handle, r.realName, r.voiceNumber, r.bbs, r.ansi, r.coding};
}

// Answers of visit n (0..99) alone: every answer that is not empty carries the number.
inline VisitAnswers NumberedAnswers(int n) {
  const std::string k = std::to_string(n / 10 % 10) + std::to_string(n % 10);
  VisitAnswers a = TypicalAnswers();
  a.initials = "v" + k;
  for (std::string* answer : {&a.handle, &a.realName, &a.voiceNumber}) *answer += " " + k;
  for (auto* answers : {&a.bbs, &a.ansi, &a.coding}) {
    for (std::string& answer : *answers) {
      if (!answer.empty()) answer += " #" + k;
    }
  }
  return a;
}

// tests/fixtures/typical-run.app with these answers in place of its own: its answer lines, the
// only ones with ": ", in the order the file holds them. Empty when the fixture is not so.
inline std::string ExpectedFile(const VisitAnswers& a) {
  std::vector<std::string> values = {a.handle, a.realName, a.voiceNumber, "Yes"};
  for (const auto* answers : {&a.bbs, &a.ansi, &a.coding})
    values.insert(values.end(), answers->begin(), answers->end());
  const std::string fixture = Fixture("typical-run.app");
  const std::string header = " Varnoleth application generator v2.0 output file for ";
  std::string out;
  std::size_t next = 0;
  for (std::size_t at = 0; at < fixture.size();) {
    std::size_t end = fixture.find("\r\n", at);
    if (end == std::string::npos) return "";
    std::string line = fixture.substr(at, end - at);
    std::size_t colon = line.find(": ");
    if (line.rfind(header, 0) == 0) {
      line = header + a.handle + ".";
    } else if (colon != std::string::npos) {
      if (next == values.size()) return "";
      line = line.substr(0, colon + 2) + values[next++];
    }
    out += line + "\r\n";
    at = end + 2;
  }
  return next == values.size() ? out : "";
}

struct VisitStep {
  std::string keys;  // typed first
  std::function<bool(const PtyTerminal&)> shown;
  std::string what;  // what shows once the keys are taken, for the failure message
};

inline std::string Repeated(std::string_view keys, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += keys;
  return out;
}

inline std::string Lines(const std::array<std::string, 8>& answers) {
  std::string keys;
  for (const std::string& answer : answers) keys += answer + "\r";
  return keys;
}

// The steps up to the screen that says where to send the file; then Enter ends the run.
inline std::vector<VisitStep> TypicalVisit(const VisitAnswers& a) {
  auto prompts = [](const PtyTerminal& t) {
    return t.textAt(2, 17, 21) == "Previous affiliations" && t.cursor() == Position{43, 17} &&
           t.cursorVisible();
  };
  const int initialsEnd = 46 + static_cast<int>(a.initials.size());
  return {
      {"", [](const PtyTerminal& t) { return Highlighted(t, Ansi); }, "the menu"},
      {"\r",
       [](const PtyTerminal& t) {
         return t.textAt(2, 13, 13) == "Handle       " && t.cursor() == Position{17, 13} &&
                t.cursorVisible();
       },
       "the ansi form"},
      {a.handle + "\r" + a.realName + "\r" + a.voiceNumber + "\r",
       [](const PtyTerminal& t) {
         return t.cursor() == Position{60, 15};
       },
       "the BBS question"},
      {"y",
       [](const PtyTerminal& t) {
         return t.textAt(2, 17, 8) == "BBS name" && t.cursor() == Position{34, 17};
       },
       "the BBS questions"},
      {Lines(a.bbs), prompts, "the ansi questions"},
      {Lines(a.ansi),
       [](const PtyTerminal& t) { return Highlighted(t, Ansi) && !t.cursorVisible(); },
       "the menu after the ansi form"},
      {Repeated(key::kDown, 5), [](const PtyTerminal& t) { return Highlighted(t, Coding); },
       "coding highlighted"},
      {"\r", prompts, "the coding form"},
      {Lines(a.coding),
       [](const PtyTerminal& t) { return Highlighted(t, Coding) && !t.cursorVisible(); },
       "the menu after the coding form"},
      {std::string(key::kEscape),
       [](const PtyTerminal& t) {
         return ShowsInitialsPrompt(t) &&
                t.cursor() == Position{46, 3} && t.cursorVisible();
       },
       "the initials prompt"},
      {a.initials,
       [initialsEnd](const PtyTerminal& t) {
         return t.cursor() == Position{initialsEnd, 3};
       },
       "the initials typed"},
      {"\r",
       [](const PtyTerminal& t) {
         return t.textAt(9, 2, static_cast<int>(WhereToSend().size())) == WhereToSend();
       },
       "the screen that says where to send the file"},
  };
}

// Plays the first `count` steps; empty when each showed in time, else what did not.
inline std::string PlaySteps(PtyTerminal& t, const std::vector<VisitStep>& steps,
                             std::size_t count) {
  for (std::size_t i = 0; i < count && i < steps.size(); ++i) {
    const VisitStep& step = steps[i];
    if (!step.keys.empty() && !t.send(step.keys)) return "cannot type before " + step.what;
    if (!t.waitFor([&] { return step.shown(t); }, kWait))
      return "never saw " + step.what + ":\n" + t.screenText();
  }
  return "";
}

// The whole visit: every step, then Enter on the last screen and the end with exit code 0.
inline std::string PlayWholeVisit(PtyTerminal& t, const VisitAnswers& a) {
  const std::vector<VisitStep> steps = TypicalVisit(a);
  std::string failure = PlaySteps(t, steps, steps.size());
  if (!failure.empty()) return failure;
  if (!t.send(key::kEnter)) return "cannot type the last Enter";
  std::optional<ExitStatus> status = t.waitExit(kWait);
  if (!status) return "the visit did not end after the last Enter";
  if (!(*status == Exited(0))) {
    std::ostringstream os;
    os << "the visit ended with " << *status << ":\n" << t.screenText();
    return os.str();
  }
  return "";
}

}  // namespace e2e::ssh
