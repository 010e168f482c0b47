#include "resources/screen_catalogue.h"

// No screens are packed into the program yet: every screen is absent.
void ShowScreen(ResourceNumber) {}
