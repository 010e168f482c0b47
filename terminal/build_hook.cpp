/*
 * Defines the one shared hook pointer; while null, ReportBuilt does nothing.
 */
#include "terminal/build_hook.h"

BuildHook buildHook = nullptr;
