// Linked into the counting copy of the program only: it counts the frames and restore pictures
// built and encoded through the build hook, and at exit writes them to the file that
// VARN_FRAME_WORK names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "terminal/build_hook.h"

namespace {

uint64_t frames = 0;
uint64_t restorePictures = 0;

void Count(Built what) { ++(what == Built::kFrame ? frames : restorePictures); }

struct Report {
  Report() { buildHook = &Count; }
  ~Report() {
    const char* path = std::getenv("VARN_FRAME_WORK");
    if (!path) return;
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%llu %llu\n", static_cast<unsigned long long>(frames),
                   static_cast<unsigned long long>(restorePictures));
      std::fclose(f);
    }
  }
};
Report report;

}  // namespace
