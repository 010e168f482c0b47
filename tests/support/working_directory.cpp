#include "tests/support/working_directory.h"

#include <system_error>

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ec;  // a destructor must not throw; the next test's set-up would see the fault
  std::filesystem::current_path(previous_, ec);
}
