// Replacing a file all at once: the new bytes go to a temporary file beside it, which is renamed
// over the name only when every byte is on disk, so a failure never leaves a half-written file.
#pragma once
#include <string>
#include <string_view>

// The step at which WriteFileReplacing failed.
enum class FileStep { kCreate, kWrite, kSync, kClose, kRename };

// Returned for a write that delivers fewer bytes than asked, and for a full disk or quota at any
// step: a PC reported both alike.
constexpr int kShortWrite = 101;

// WriteFileReplacing holds at most this many descriptors open at once: the file it writes,
// closed before the directory is opened to make the rename last.
constexpr int kDescriptorsForWriting = 1;

// Writes bytes as the whole content of path; returns 0, or the error number (errno, or
// kShortWrite) with the failed step in *failedStep when given.
// - The new file takes the permission bits (0777) of an earlier regular file of that name, else
//   0666 less the umask; it is never readable more widely than the earlier file was.
// - On failure the temporary file is gone and an earlier file of that name is as it was.
// - A symbolic link of that name is replaced, never written through; an existing regular file
//   the user may not write fails with EACCES, as opening it for writing would.
// - Where the directory takes no new file but the earlier regular file may be written, that file
//   is written in place, as a plain create-or-truncate would; a failure then may leave it short.
int WriteFileReplacing(const std::string& path, std::string_view bytes,
                       FileStep* failedStep = nullptr);
