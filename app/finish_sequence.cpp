/*
 * Asks for the initials, writes the application file and shows the closing screens before ending
 * the process. The initials must be in the shared record before WriteApplicationFile runs, and the
 * prompt is drawn between fade-out and fade-in so that it appears as a whole.
 */
#include "app/finish_sequence.h"

#include "display/console.h"
#include "display/palette_fader.h"
#include "output/application_file.h"
#include "record/application_record.h"
#include "resources/screen_catalogue.h"

void RunFinishSequence() {
  FadeOutAt(10);
  HideCursor();
  SetBackground(kBlack);
  ClearScreen();
  MoveCursor(3, 3);
  SetForeground(kLightGrey);
  WriteText("Enter 2-3 initials representing yourself");
  SetForeground(kYellow);
  WriteText(" : ");
  SetForeground(kWhite);
  FadeInAt(10);
  ShowCursor();
  ReadLine(record.initials, 3);

  SetBackground(kBlack);
  ClearScreen();
  HideCursor();
  SetForeground(kWhite);
  MoveCursor(3, 3);
  WriteText("Processing application output file.");
  WriteApplicationFile();
  MoveCursor(3, 5);
  SetForeground(kDarkGrey);
  WriteText("Done.");
  WaitMilliseconds(500);

  FadeOutAt(25);
  ShowScreen(kJoined);
  FadeInAt(25);
  WaitMilliseconds(2500);

  ClearScreen();
  HideCursor();
  ShowScreen(kSend);
  MoveCursor(1, 25);
  WaitForEnter();

  SetForeground(kLightGrey);
  SetBackground(kBlack);
  ClearScreen();
  ShowScreen(kFinal);
  ShowCursor();
  MoveCursor(1, 8);
  // RunFinishSequence is declared noreturn, so control must not get past this call.
  ExitProgram(0);
}
