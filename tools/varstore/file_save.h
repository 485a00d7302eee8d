// The one way the tool replaces a file it writes whole (the flash file, an export): a new
// file in the same folder under a name no other file has, flushed, given the old file's mode
// and owner, renamed over the old name and the folder flushed, so a crash at any moment
// leaves either the old or the new file under the name and nothing else in the folder is
// touched.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tool {

// The file a save replaces: the name as the user gave it, the file itself past any symbolic
// links (the link stays, the file it names is replaced) and what that file was when it was
// looked at (nothing for a new file).
struct SaveTarget {
  std::filesystem::path shown;
  std::filesystem::path file;
  std::optional<struct stat> old;
};

// Follows the links of `named` and looks at the file they lead to.
SaveTarget SaveTargetOf(const std::filesystem::path& named);
std::filesystem::path SaveFolderOf(const std::filesystem::path& file);

// Whether this user may replace the target: only a regular file is replaced (a device or a
// folder under the name is not the tool's to swap for a file), the system must allow the
// write, and a file whose mode grants no write at all is read-only on purpose, even to root.
// A new file needs a folder it may write.
bool SaveAllowed(const SaveTarget& target, std::string* error);

// Saves `bytes` under the target's name. Returns the new file's descriptor, locked
// exclusively before it got the name (so a run that opens it waits for this one), or -1 with
// a one-line `error`.
int SaveReplacing(const SaveTarget& target, std::span<const std::uint8_t> bytes, std::string* error);

}  // namespace tool
