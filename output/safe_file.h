// Replacing a file all at once: the new bytes go to a temporary file beside it, which is renamed
// over the name only when every byte is on disk, so a failure never leaves a half-written file.
#pragma once
#include <string>
#include <string_view>

// The step at which WriteFileReplacing failed.
enum class FileStep { kCreate, kWrite, kSync, kClose, kRename };

// Why the name was not given the new bytes, where it is the name that is in the way.
enum class NameRefusal {
  kNone,
  kDirectoryInTheWay,           // a directory has that name
  kReadOnlyFile,                // the earlier file may not be written
  kClosedDirectory,             // the directory takes no new file, and holds no file of ours there
  kOthersFileInClosedDirectory, // the same, and the earlier file is another user's to read
  kOthersFileStays,             // a sticky directory: only its owner may replace that file
};

// Returned for a write that delivers fewer bytes than asked, and for a full disk or quota at any
// step: a PC reported both alike.
constexpr int kShortWrite = 101;

// Writes bytes as the whole content of path; returns 0, or the error number (errno, or
// kShortWrite) with the failed step in *failedStep and, where the name is what is in the way,
// why in *refusal, when given.
// - The temporary file is the user's alone (0600) until every byte is in it; only then does it
//   get its final bits.
// - The final bits (0777) are an earlier regular file's where that file is the user's own,
//   otherwise 0666 less the umask, as for any new file: another user's file passes nothing on.
// - On failure the temporary file is gone and an earlier file of that name is as it was.
// - A symbolic link of that name is replaced, never written through; an existing regular file
//   the user may not write fails with EACCES, as opening it for writing would.
// - Where the directory takes no new file but the earlier regular file is the user's own and
//   may be written, that file is written in place, as a plain create-or-truncate would; a
//   failure then may leave it short. Another user's file is never written in place: its owner
//   could read it.
int WriteFileReplacing(const std::string& path, std::string_view bytes,
                       FileStep* failedStep = nullptr, NameRefusal* refusal = nullptr);
