/*
 * Holds one screen image per division, zeroed until the menu saves it.
 */
#include "forms/menu_images.h"

ScreenImage savedMenuImages[kDivisionCount];
