// A directory of the test's own, removed with everything in it when the test is done.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Made under $TMPDIR (or /tmp); a failure to make it fails the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;
  std::vector<std::string> entries() const;  // names, sorted

 private:
  std::string path_;
};
