// A seam for the benchmarks: every frame and restore picture built is told to the hook they
// install, so that their figures count the work a run does. The program installs none.
#pragma once
#include <cstdint>

enum class Built : uint8_t { kFrame, kRestorePicture };

using BuildHook = void (*)(Built);
extern BuildHook buildHook;

inline void ReportBuilt(Built what) {
  if (buildHook) buildHook(what);
}
