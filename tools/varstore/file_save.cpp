/*
 * Replaces a file by writing a temporary one next to it and renaming it into place. SaveTargetOf
 * resolves links and records the old file's stat data, SaveAllowed judges that record, and
 * SaveReplacing calls SaveAllowed before it creates anything. The same SaveTarget runs through all
 * three: `file` is what gets replaced, `shown` is for messages, and `old` supplies mode and owner.
 */
#include "tools/varstore/file_save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/varstore/file_bytes.h"

namespace tool {
namespace {

// Bounds the walk in SaveTargetOf, so links that point at each other cannot keep it going forever.
constexpr int MAX_LINK_HOPS = 40;

bool WriteWhole(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// umask can only be read by setting it, so it is set to 0 and put back at once. A mask of 022
// gives mode 0644.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::filesystem::path SaveFolderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

SaveTarget SaveTargetOf(const std::filesystem::path& named) {
  SaveTarget target{named, named, std::nullopt};
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target.file, ec)) || ec) break;
    const std::filesystem::path link = std::filesystem::read_symlink(target.file, ec);
    if (ec) break;
    // A relative link counts from the folder the link is in, not from the working directory: /a/b
    // pointing to c/d leads to /a/c/d.
    target.file = link.is_absolute() ? link : target.file.parent_path() / link;
  }
  struct stat st {};
  // stat fails for a file that does not exist yet, and `old` then stays empty, which the functions
  // below take to mean a new file.
  if (::stat(target.file.c_str(), &st) == 0) target.old = st;
  return target;
}

bool SaveAllowed(const SaveTarget& target, std::string* error) {
  const std::string shown = target.shown.string();
  if (!target.old) {
    const std::filesystem::path folder = SaveFolderOf(target.file);
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
    *error = "cannot create " + shown + ": its folder " + folder.string() + ": " + SystemReason(errno);
    return false;
  }
  if (!S_ISREG(target.old->st_mode)) {
    *error = "cannot write " + shown + ": " +
             (S_ISDIR(target.old->st_mode) ? SystemReason(EISDIR) : std::string("not a regular file"));
    return false;
  }
  if (::access(target.file.c_str(), W_OK) != 0) {
    *error = FileProblem("write", target.shown, errno);
    return false;
  }
  // access alone is not enough here, since it grants root the write whatever the mode. Mode 0444
  // has none of the three write bits and is refused.
  if ((target.old->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(target.old->st_mode & 07777));
    *error = "cannot write " + shown + ": it is read-only (mode " + mode + ")";
    return false;
  }
  return true;
}

int SaveReplacing(const SaveTarget& target, std::span<const std::uint8_t> bytes, std::string* error) {
  if (!SaveAllowed(target, error)) return -1;
  const std::filesystem::path folder = SaveFolderOf(target.file);
  // mkstemp makes a name no other file has and creates it exclusively, so whatever else lies
  // in the folder is never touched.
  std::string temporary = (folder / ("." + target.file.filename().string() + ".XXXXXX")).string();
  // mkostemp creates the file readable and writable by its owner only, so the final mode has to be
  // set explicitly below.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot save " + target.shown.string() + ": its folder " + folder.string() + ": " + SystemReason(errno);
    return -1;
  }
  const auto fail = [&](const std::string& what, int reason) {
    ::close(fd);
    ::unlink(temporary.c_str());
    *error = "cannot save " + target.shown.string() + ": " + what + SystemReason(reason);
    return -1;
  };
  // errno is passed as an argument, so its value is taken before `fail` closes and unlinks, which
  // could change it.
  if (!WriteWhole(fd, bytes)) return fail("", errno);
  const mode_t mode = target.old ? (target.old->st_mode & 07777) : NewFileMode();
  if (::fchmod(fd, mode) != 0) return fail("", errno);
  // The owner is set only when it differs from the one the new file is expected to have, as an
  // ordinary user may not give files away.
  if (target.old && (target.old->st_uid != ::geteuid() || target.old->st_gid != ::getegid()) &&
      ::fchown(fd, target.old->st_uid, target.old->st_gid) != 0) {
    return fail("cannot keep its owner: ", errno);
  }
  // The contents must reach the disk before the rename; otherwise a crash could leave the name on
  // a file whose data was never written.
  if (::fsync(fd) != 0) return fail("", errno);
  // The lock belongs to the open file, not to its name, so it still holds after the rename.
  if (::flock(fd, LOCK_EX) != 0) return fail("", errno);
  if (::rename(temporary.c_str(), target.file.c_str()) != 0) return fail("", errno);
  // The new file already has its name here, so a folder that cannot be opened for flushing does
  // not turn the save into a failure.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  // The caller now owns the descriptor; closing it gives up the lock.
  return fd;
}

}  // namespace tool
