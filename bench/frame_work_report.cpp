// Linked into the counting copy of the program only: at exit, the frames and restore pictures it
// built and encoded go to the file that VARN_FRAME_WORK names.
#include <cstdio>
#include <cstdlib>

#include "terminal/frame_sender.h"

namespace {

struct Report {
  ~Report() {
    const char* path = std::getenv("VARN_FRAME_WORK");
    if (!path) return;
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%llu %llu\n", static_cast<unsigned long long>(frameWork.frames),
                   static_cast<unsigned long long>(frameWork.restorePictures));
      std::fclose(f);
    }
  }
};
Report report;

}  // namespace
