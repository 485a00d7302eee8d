// A copy of fuzz input with guard bytes on both sides: in the sanitizer build the guards are
// poisoned, so the first read or write outside the copy stops the run; in any build Intact()
// says whether the guards and, for an input meant to be only read, the copy itself still
// hold what they held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/memory_poison.h"
#include "varstore/auth/parse_arena.h"

namespace fuzz {

class GuardedBytes {
 public:
  static constexpr std::size_t GUARD = 64;
  static constexpr std::uint8_t PATTERN = 0xC5;

  GuardedBytes(const std::uint8_t* data, std::size_t size)
      : bytes_(size + 2 * GUARD, PATTERN), original_(data, data + size) {
    if (size != 0) std::memcpy(bytes_.data() + GUARD, data, size);
    host::MemoryPoison(bytes_.data(), GUARD);
    host::MemoryPoison(bytes_.data() + GUARD + size, GUARD);
  }
  ~GuardedBytes() { host::MemoryUnpoison(bytes_.data(), bytes_.size()); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::uint8_t* data() { return bytes_.data() + GUARD; }
  std::size_t size() const { return original_.size(); }
  bool Contains(const void* p, std::size_t n) const {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return b >= bytes_.data() + GUARD && n <= size() &&
           b - (bytes_.data() + GUARD) <= static_cast<std::ptrdiff_t>(size() - n);
  }

  bool GuardsIntact() {
    host::MemoryUnpoison(bytes_.data(), bytes_.size());
    const bool intact =
        std::all_of(bytes_.begin(), bytes_.begin() + GUARD, [](std::uint8_t b) { return b == PATTERN; }) &&
        std::all_of(bytes_.end() - GUARD, bytes_.end(), [](std::uint8_t b) { return b == PATTERN; });
    host::MemoryPoison(bytes_.data(), GUARD);
    host::MemoryPoison(bytes_.data() + GUARD + size(), GUARD);
    return intact;
  }
  bool Unchanged() { return GuardsIntact() && std::equal(original_.begin(), original_.end(), data()); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> original_;
};

// The arena the fuzz targets parse in, a 64 KiB block of the fuzzer's own.
inline ParseArena* FuzzArena() {
  static std::vector<std::uint8_t>* block = new std::vector<std::uint8_t>(PARSE_ARENA_SIZE);
  static ParseArena* arena = ParseArenaInit(block->data(), block->size());
  return arena;
}

// Emptied: no block handed out, and not a byte of any certificate left in the region.
inline bool ArenaEmpty(const ParseArena* arena) {
  return ParseArenaBlocksInUse(arena) == 0 &&
         std::all_of(arena->RegionBase, arena->RegionBase + arena->RegionSize, [](std::uint8_t b) { return b == 0; });
}

}  // namespace fuzz
