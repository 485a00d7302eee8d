/*
 * Holds one flash image for a run: finds the file, locks it with flock, checks its size and volume
 * headers against the layout, and later replaces it with a new image. Open loops until its lock is
 * on the file that has the name at that moment, or on the folder when there is no file, and then
 * reads the bytes through that same descriptor. Save passes the target and the stat taken by Open
 * to SaveReplacing and keeps the descriptor it gets back. The locks live in the open descriptors,
 * so both stay open until the destructor.
 */
#include "tools/varstore/flash_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "host/nor_flash.h"
#include "platform/little_endian.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/file_save.h"
#include "varstore/store/store_area.h"

namespace tool {
namespace {

constexpr auto LOCK_POLL = std::chrono::milliseconds(20);
// A wait shorter than this goes unremarked; a longer one says what it waits for.
constexpr auto QUIET_WAIT = std::chrono::seconds(1);

std::string Hex(std::uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

// Zero needs its own test, since it is a multiple of every block size. The upper bound lets Open
// narrow the size to the 32-bit areaSize without loss.
bool ValidAreaSize(std::uint64_t size) {
  return size != 0 && size % host::NorFlash::BLOCK_SIZE == 0 && size <= UINT32_MAX;
}

// Inode numbers are unique only within one device, so both fields must match.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Waits for the exclusive lock on `fd` until `deadline` (none: as long as it takes).
bool TakeLock(int fd, const std::string& shown, const std::optional<double>& waitSeconds, std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    // The call does not block, because a blocking flock could neither keep the time limit nor
    // print the waiting message.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *error = "cannot lock " + shown + ": " + SystemReason(errno);
      return false;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    // The limit is tested after an attempt, so a wait of 0 still tries the lock once.
    if (waitSeconds && waited >= std::chrono::duration<double>(*waitSeconds)) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", *waitSeconds);
      *error =
          shown + " is in use by another run of varstore (waited " + seconds + " s; --wait SECONDS waits longer)";
      return false;
    }
    if (!told && waited >= QUIET_WAIT) {
      std::cerr << "varstore: waiting for another run to finish with " << shown << "\n";
      told = true;
    }
    std::this_thread::sleep_for(LOCK_POLL);
  }
}

// An area whose header claims another length than the layout gives it.
std::optional<std::string> AreaDisagrees(const std::vector<std::uint8_t>& bytes, const FlashLayout& layout,
                                         std::uint64_t offset) {
  const std::uint8_t* area = bytes.data() + offset;
  // The size test comes first and keeps the signature read inside the area. An area without the
  // signature makes no claim about its length and passes.
  if (layout.areaSize < STORE_AREA_OFFSET_SIGNATURE + sizeof(UINT32) ||
      LoadLe32(area + STORE_AREA_OFFSET_SIGNATURE) != STORE_AREA_FV_SIGNATURE) {
    return std::nullopt;
  }
  const std::uint64_t claimed = LoadLe64(area + STORE_AREA_OFFSET_FV_LENGTH);
  // A 0x80000-byte file opened without --backup counts as one area of 0x80000; a header claiming
  // 0x40000 then disagrees, and the message points to --backup.
  if (claimed == layout.areaSize) return std::nullopt;
  return layout.file.string() + ": the area at " + Hex(offset) + " is " + Hex(claimed) + " bytes long, not " +
         Hex(layout.areaSize) + (layout.backup ? "" : " (a file with a backup area needs --backup)");
}

// Fills `bytes`, which the caller has already sized. pread may return less than asked, so each
// round continues at `done`; on failure errno holds the reason for Open's message.
bool ReadWhole(int fd, std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file shrank under the lock: someone ignores it
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Closing the descriptors gives up the locks. Open's early returns after the lock is stored rely
// on this too, as they drop the half-built object.
FlashFile::~FlashFile() {
  if (savedFd_ >= 0) ::close(savedFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::unique_ptr<FlashFile> FlashFile::Open(const GlobalOptions& options, std::string* error) {
  std::unique_ptr<FlashFile> file(new FlashFile());
  FlashLayout& layout = file->layout_;
  layout.file = options.flash;
  layout.backup = options.backup;
  const std::string shown = layout.file.string();
  file->target_ = SaveTargetOf(options.flash).file;
  // A run that held the lock may have renamed a new file over the one this run opened; the
  // lock only counts on the file that holds the name once it is taken.
  for (;;) {
    // Close-on-exec matters for the lock: a program started from here would otherwise inherit the
    // descriptor and could hold the lock after this run ends.
    const int fd = ::open(file->target_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat held {};
      struct stat named {};
      if (!TakeLock(fd, shown, options.waitSeconds, error)) {
        ::close(fd);
        return nullptr;
      }
      // A failed stat also leads to another round. If the name has vanished, the next open fails
      // with ENOENT and takes the path for a new file.
      if (::fstat(fd, &held) == 0 && ::stat(file->target_.c_str(), &named) == 0 && SameFile(held, named)) {
        file->lockFd_ = fd;
        file->stat_ = held;
        layout.exists = true;
        break;
      }
      ::close(fd);
      continue;
    }
    if (errno != ENOENT) {
      *error = FileProblem("read", layout.file, errno);
      return nullptr;
    }
    const std::filesystem::path folder = SaveFolderOf(file->target_);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
      *error = FileProblem("create", layout.file, errno);
      return nullptr;
    }
    if (!TakeLock(folderFd, shown, options.waitSeconds, error)) {
      ::close(folderFd);
      return nullptr;
    }
    // Another first run may have created the file while this one waited for the folder, so the
    // name is looked up again under the lock; if it exists now, the loop opens and locks it.
    struct stat named {};
    if (::stat(file->target_.c_str(), &named) != 0 && errno == ENOENT) {
      file->lockFd_ = folderFd;
      break;
    }
    ::close(folderFd);
  }

  if (!layout.exists) {
    layout.areaSize = options.areaSize.value_or(DEFAULT_AREA_SIZE);
    if (!ValidAreaSize(layout.areaSize)) {
      *error = "--area-size must be a non-zero multiple of 4 KiB, not " + Hex(layout.areaSize);
      return nullptr;
    }
    return file;
  }
  // Opening a directory read-only succeeds, so it is caught here and not by the open above.
  if (!S_ISREG(file->stat_.st_mode)) {
    *error = "cannot read flash file " + shown + ": " +
             (S_ISDIR(file->stat_.st_mode) ? SystemReason(EISDIR) : std::string("not a regular file"));
    return nullptr;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(file->stat_.st_size);
  const std::uint64_t areas = layout.backup ? 2 : 1;
  // With --backup a file of 0x80000 bytes gives two areas of 0x40000; an odd size leaves a
  // remainder and is refused below.
  const std::uint64_t areaSize = size / areas;
  if (size % areas != 0 || !ValidAreaSize(areaSize) || (options.areaSize && *options.areaSize != areaSize)) {
    *error = shown + " holds " + Hex(size) + " bytes, which is not " + (layout.backup ? "two areas" : "one area") +
             (options.areaSize ? " of " + Hex(*options.areaSize) + " bytes" : " of whole 4 KiB blocks");
    return nullptr;
  }
  layout.areaSize = static_cast<std::uint32_t>(areaSize);
  file->bytes_.resize(size);
  if (!ReadWhole(file->lockFd_, file->bytes_)) {
    *error = "cannot read flash file " + shown + ": " + SystemReason(errno);
    return nullptr;
  }
  for (std::uint64_t area = 0; area < areas; ++area) {
    if (auto problem = AreaDisagrees(file->bytes_, layout, area * areaSize)) {
      *error = *problem;
      return nullptr;
    }
  }
  return file;
}

bool FlashFile::MayWrite(std::string* error) const { return SaveAllowed(Target(), error); }

// stat_ is filled only when Open found a file, so a new file passes none instead of a zeroed one.
SaveTarget FlashFile::Target() const {
  return SaveTarget{layout_.file, target_, layout_.exists ? std::optional<struct stat>(stat_) : std::nullopt};
}

bool FlashFile::Save(std::span<const std::uint8_t> bytes, std::string* error) {
  // On failure the descriptors stay as they were. On success lockFd_ is kept as well, so a run
  // waiting on the old file or the folder goes on waiting until this one ends.
  const int fd = SaveReplacing(Target(), bytes, error);
  if (fd < 0) return false;
  if (savedFd_ >= 0) ::close(savedFd_);
  savedFd_ = fd;
  return true;
}

}  // namespace tool
