/*
 * Owns one anonymous, zero-filled mapping that holds the machine's three memory regions back to
 * back. Sizes are rounded to whole pages before they are added, so each region starts on a page
 * boundary.
 */
#include "host/machine_memory.h"

#include <sys/mman.h>

#include <new>

#include "host/memory_poison.h"

namespace host {
namespace {

constexpr std::size_t PAGE = 0x1000;

// 0x1001 becomes 0x2000, while 0 stays 0 and gives an empty region.
std::size_t WholePages(std::size_t size) { return (size + PAGE - 1) / PAGE * PAGE; }

}  // namespace

MachineMemory::MachineMemory(std::size_t outsideSize, std::size_t smramWindowSize, std::size_t smramArenaSize)
    : outside_size_(WholePages(outsideSize)),
      window_size_(WholePages(smramWindowSize)),
      arena_size_(WholePages(smramArenaSize)) {
  const std::size_t total = outside_size_ + window_size_ + arena_size_;
  void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, not with null. A total of zero bytes fails here too.
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  base_ = static_cast<std::uint8_t*>(mapped);
}

MachineMemory::~MachineMemory() {
  const std::size_t total = outside_size_ + window_size_ + arena_size_;
  // The address range may be mapped again by someone else; it must not stay poisoned.
  MemoryUnpoison(base_, total);
  munmap(base_, total);
}

std::uint64_t MachineMemory::SmramBaseAddress() const { return reinterpret_cast<std::uintptr_t>(Smram()); }

}  // namespace host
