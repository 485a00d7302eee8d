/*
 * Reads and writes whole files through system calls and turns each failure into a one-line
 * message. FileBytesRead grows a buffer chunk by chunk until end of input, an error or the limit;
 * FileBytesWrite sends a span to a file or to standard output. FileProblem words the failures of
 * opening a file and works out whether the file or its folder is to blame.
 */
#include "tools/varstore/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace tool {
namespace {

constexpr std::size_t CHUNK = 1u << 16;

std::string Shown(const std::string& path) { return path == "-" ? "standard input" : path; }

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  // A write may take only part of the data, so the loop goes on from where the last one stopped. A
  // call interrupted by a signal is simply repeated.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string LimitText(std::uint64_t limit) { return std::to_string(limit) + " bytes"; }

}  // namespace

std::string SystemReason(int error) { return std::strerror(error); }

// `error` is passed in rather than read from errno here, because the lstat and stat calls below
// overwrite errno.
std::string FileProblem(const char* verb, const std::filesystem::path& path, int error) {
  const std::string text = std::string("cannot ") + verb + " " + path.string() + ": ";
  struct stat st {};
  // lstat does not follow links, so a link whose target is missing counts as present and the
  // reason is reported for the name itself.
  if (::lstat(path.c_str(), &st) == 0) return text + SystemReason(error);
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (::stat(folder.c_str(), &st) != 0) return text + "its folder " + folder.string() + ": " + SystemReason(errno);
  // A missing file in a folder that is there is the file's own problem.
  if (error == ENOENT) return text + SystemReason(error);
  return text + "its folder " + folder.string() + ": " + SystemReason(error);
}

std::optional<std::vector<std::uint8_t>> FileBytesRead(const std::string& path, std::uint64_t limit,
                                                       std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = FileProblem("read", path, errno);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  int failure = 0;
  for (;;) {
    // Each pass makes room for one chunk behind the bytes held so far, and the resize after the
    // read cuts off what was not filled.
    const std::size_t room = bytes.size();
    bytes.resize(room + CHUNK);
    const ssize_t n = ::read(fd, bytes.data() + room, CHUNK);
    if (n < 0 && errno == EINTR) {
      bytes.resize(room);
      continue;
    }
    if (n < 0) failure = errno;
    bytes.resize(room + (n > 0 ? static_cast<std::size_t>(n) : 0));
    // The size is tested after each chunk, not taken from the file beforehand, so it also works
    // for pipes and devices. At most one chunk is held beyond the limit.
    if (n <= 0 || bytes.size() > limit) break;
  }
  if (!standardInput) ::close(fd);
  if (failure != 0) {
    *error = "cannot read " + Shown(path) + ": " + SystemReason(failure);
    return std::nullopt;
  }
  if (bytes.size() > limit) {
    *error = Shown(path) + " holds more than " + LimitText(limit);
    return std::nullopt;
  }
  return bytes;
}

bool FileBytesWrite(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
  if (path == "-") {
    std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (std::cout.flush()) return true;
    *error = "cannot write standard output";
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = FileProblem("write", path, errno);
    return false;
  }
  const bool written = WriteAll(fd, bytes.data(), bytes.size());
  // Saved before close, which may change errno. The message uses the write's reason if the write
  // failed, and otherwise the reason close gave.
  const int writeError = errno;
  // close comes first in the condition so that the descriptor is released after a failed write as
  // well.
  if (::close(fd) != 0 || !written) {
    *error = "cannot write " + path + ": " + SystemReason(written ? errno : writeError);
    return false;
  }
  return true;
}

}  // namespace tool
