// The memory of the machine that drivers reach by address, in one mapping:
//
//   [ outside region | SMRAM: window | SMRAM: arena ]
//
// The outside region is ordinary memory where code outside SMM places communication
// buffers. SMRAM follows it directly, so a buffer can be placed to straddle the boundary.
// The SMRAM window is never handed out by the allocator: hostile tests place buffers there
// that the SMI handler must refuse. The arena is where SMM pool and pages come from. The
// mapping lives as long as the Platform, so addresses stay the same across reboots.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class MachineMemory {
 public:
  // Each size is rounded up to whole 4 KiB pages; throws std::bad_alloc when the mapping fails.
  MachineMemory(std::size_t outsideSize, std::size_t smramWindowSize, std::size_t smramArenaSize);
  ~MachineMemory();
  MachineMemory(const MachineMemory&) = delete;
  MachineMemory& operator=(const MachineMemory&) = delete;

  std::uint8_t* Outside() const { return base_; }
  std::size_t OutsideSize() const { return outside_size_; }

  std::uint8_t* Smram() const { return base_ + outside_size_; }
  std::size_t SmramSize() const { return window_size_ + arena_size_; }
  std::uint8_t* SmramWindow() const { return Smram(); }
  std::size_t SmramWindowSize() const { return window_size_; }
  std::uint8_t* SmramArena() const { return Smram() + window_size_; }
  std::size_t SmramArenaSize() const { return arena_size_; }

  std::uint64_t SmramBaseAddress() const;

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t outside_size_ = 0;
  std::size_t window_size_ = 0;
  std::size_t arena_size_ = 0;
};

}  // namespace host
