// The numbered full-screen pictures and the one way to put them on the display.
#pragma once
#include "resources/resource_loader.h"

// Replaces all 2000 cells with the screen; a screen that cannot be loaded leaves the display as
// it was. Touches neither cursor, colours nor palette.
void ShowScreen(ResourceNumber screen);
