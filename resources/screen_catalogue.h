// The full-screen pictures, by name, and the one way to put them on the display.
#pragma once
#include "resources/resource_loader.h"

// Each is the resource numbered like its file NN-name.bin in resources/screens/.
enum Screen : ResourceNumber {
  kTitle = 3,
  kJoined,
  kMenu,
  kAnsi,
  kAscii,
  kHiRes,
  kHelp,
  kSend,
  kFinal,
  kLiterature,
  kMusic,
  kCoding,
  kInternet,
};

// Replaces all 2000 cells with the screen; a screen that cannot be loaded leaves the display as
// it was. Touches neither cursor, colours nor palette.
void ShowScreen(ResourceNumber screen);
