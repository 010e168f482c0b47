/*
 * Runs the program as a fixed chain of steps, each returning before the next starts; the last one
 * ends the process, so RunProgram never returns.
 */
#include "app/run_driver.h"

#include "app/finish_sequence.h"
#include "display/console.h"
#include "display/palette_fader.h"
#include "forms/division_menu.h"
#include "record/application_record.h"
#include "resources/resource_loader.h"
#include "resources/screen_catalogue.h"

namespace {

void FadeToMenuBackdrop() {
  // The picture is swapped between the two fades, while the screen is dark.
  FadeOutAt(25);
  ShowScreen(kMenu);
  FadeInAt(30);
}

}  // namespace

void RunProgram() {
  InitResourceIndex();
  CheckExecutable();
  RunIntro();
  RunDivisionMenu();
  RunFinishSequence();
}

void RunIntro() {
  InitApplicationRecord();
  ReadPalette();
  FadeOutAt(25);
  HideCursor();
  ShowScreen(kTitle);
  FadeInAt(30);
  WaitMilliseconds(2000);
  FadeToMenuBackdrop();
}
