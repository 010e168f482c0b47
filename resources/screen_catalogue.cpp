/*
 * Loads a screen resource straight into the emulated PC's cells.
 */
#include "resources/screen_catalogue.h"

#include "pc/pc.h"
#include "resources/resource_loader.h"

void ShowScreen(ResourceNumber screen) { FetchResource(screen, pc.screen, 0, 0); }
