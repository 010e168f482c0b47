/*
 * Drives a program in a pseudo-terminal to a chosen stage, ends it there and says what should be
 * left behind. Reach and TakeWayOut act in that order on the same terminal; StatusAfter and
 * ExpectTerminalGivenBack then supply the expected status and check the terminal. An ASSERT leaves
 * only the function it stands in, so nested steps are wrapped to stop the outer one too.
 */
#include "tests/e2e/ways_out.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/e2e/program_steps.h"

namespace e2e {

void Reach(PtyTerminal& t, Stage stage) {
  switch (stage) {
    case Stage::kIntroFade:
      // The cursor goes as the intro starts; its first fade-out lasts 1.6 s.
      ASSERT_TRUE(t.waitFor([&] { return !t.cursorVisible(); }, kWait)) << t.screenText();
      // One second of the 1.6 leaves about 0.6 s for the caller to act while the fade still runs.
      t.pump(milliseconds(1000));
      break;
    case Stage::kMenu: ASSERT_NO_FATAL_FAILURE(WaitForMenu(t)); break;
    case Stage::kFormFade:
      ASSERT_NO_FATAL_FAILURE(WaitForMenu(t));
      ASSERT_TRUE(t.send(key::kEnter));
      t.pump(milliseconds(500));  // the menu fades out for 0.96 s
      break;
    case Stage::kPrompt: ASSERT_NO_FATAL_FAILURE(WaitForPrompt(t)); break;
    case Stage::kInitialsTyped:
      ASSERT_NO_FATAL_FAILURE(WaitForPrompt(t));
      ASSERT_TRUE(t.send(kInitials));
      // The echo shows that both letters were taken before another key follows.
      ASSERT_TRUE(t.waitForText(46, 3, kInitials, kWait)) << t.screenText();
      break;
    case Stage::kClosingScreens:
      ASSERT_NO_FATAL_FAILURE(Reach(t, Stage::kInitialsTyped));
      ASSERT_TRUE(t.send(key::kEnter));
      ASSERT_TRUE(t.waitForText(3, 5, "Done.", kWait)) << t.screenText();
      t.pump(milliseconds(900));  // fading out towards the first closing picture
      break;
  }
}

void TakeWayOut(PtyTerminal& t, WayOut way) {
  switch (way.kind) {
    // Needs a run at kInitialsTyped, since the first Enter submits what was typed.
    case WayOut::kFinish:
      ASSERT_TRUE(t.send(key::kEnter));
      ASSERT_TRUE(t.waitForText(9, 2, WhereToSend(), kWait)) << t.screenText();
      ASSERT_TRUE(t.send(key::kEnter));
      break;
    case WayOut::kCtrlC: ASSERT_TRUE(t.send(key::kCtrlC)); break;
    case WayOut::kSignal: ASSERT_TRUE(t.sendSignal(way.signal)); break;
  }
}

ExitStatus StatusAfter(WayOut way) {
  switch (way.kind) {
    case WayOut::kFinish: return Exited(0);
    // An ordinary exit, unlike BySignal(SIGINT), which expects {false, -1, SIGINT}.
    case WayOut::kCtrlC: return Exited(255);
    case WayOut::kSignal: return ExitStatus{false, -1, way.signal};
  }
  return {};
}

void ExpectTerminalGivenBack(const PtyTerminal& t) {
  auto now = t.termiosNow();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(TermiosDifference(t.termiosBefore(), *now), "");
  EXPECT_TRUE(t.cursorVisible());
  EXPECT_TRUE(t.pen().isReset()) << "fg " << t.pen().fgKind << ", bg " << t.pen().bgKind;
  EXPECT_EQ(t.decMode(2004), std::optional<bool>(false)) << "bracketed paste left on (or never set)";
  // A mode never touched is nullopt, which passes here but fails the paste check above.
  EXPECT_NE(t.decMode(2026), std::optional<bool>(true)) << "a synchronized update left open";
}

}  // namespace e2e
