// Replacing a file all at once: the new bytes go to a temporary file beside it, which is renamed
// over the name only when every byte is on disk, so a failure never leaves a half-written file.
#pragma once
#include <string>
#include <string_view>

// The step at which WriteFileReplacing failed.
enum class FileStep { Create, Write, Sync, Close, Rename };

// Returned for a write that delivers fewer bytes than asked (disk full).
constexpr int kShortWrite = 101;

// Writes bytes as the whole content of path; returns 0, or the error number (errno, or
// kShortWrite) with the failed step in *failedStep when given. On failure the temporary file is
// gone and an earlier file of that name is as it was. A symbolic link of that name is replaced,
// never written through; an existing regular file the user may not write fails with EACCES, as
// opening it for writing would.
int WriteFileReplacing(const std::string& path, std::string_view bytes,
                       FileStep* failedStep = nullptr);
