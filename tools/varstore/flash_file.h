// The flash image file a run works on. It is held under an exclusive lock for the whole run,
// so two runs on one file take turns and neither loses the other's writes; its layout is
// checked before any machine is built, so that a file of the wrong size for its areas is
// refused and left as it is; and it is saved so that a crash at any moment leaves either the
// old or the new image under its name.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/varstore/file_save.h"
#include "tools/varstore/global_options.h"

namespace tool {

struct FlashLayout {
  std::filesystem::path file;  // as the user named it
  std::uint32_t areaSize = 0;
  bool backup = false;
  bool exists = false;
};

class FlashFile {
 public:
  // Follows symbolic links to the file itself, takes the lock (waiting for another run at
  // most --wait seconds, or as long as it takes without), reads the file and checks its
  // layout. A missing file is a new one: the lock is then taken on its folder, so two first
  // runs do not both create it. Nothing, with a one-line `error`, otherwise.
  //
  // A new file takes --area-size (default 0x40000). An existing file keeps its layout: its
  // size is one area, or two with --backup, and any --area-size given must agree. An area that
  // starts with a volume header must say it is one area long, which catches a two-area file
  // opened without --backup.
  static std::unique_ptr<FlashFile> Open(const GlobalOptions& options, std::string* error);
  ~FlashFile();
  FlashFile(const FlashFile&) = delete;
  FlashFile& operator=(const FlashFile&) = delete;

  const FlashLayout& Layout() const { return layout_; }
  // The bytes the file held (empty for a new file).
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  // Whether this user may replace the file (SaveAllowed).
  bool MayWrite(std::string* error) const;
  // Replaces the file (the link's target, not the link) through SaveReplacing, and keeps the
  // new file locked for the rest of the run.
  bool Save(std::span<const std::uint8_t> bytes, std::string* error);

 private:
  FlashFile() = default;
  SaveTarget Target() const;

  FlashLayout layout_;
  std::filesystem::path target_;  // the file itself, past any symbolic links
  std::vector<std::uint8_t> bytes_;
  struct stat stat_ {};
  int lockFd_ = -1;   // the file, or its folder while it does not exist
  int savedFd_ = -1;  // the saved file, locked before it got the name
};

}  // namespace tool
