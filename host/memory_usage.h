// How much of a memory pool is handed out: the blocks not yet given back and their bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

struct MemoryUsage {
  std::size_t count = 0;
  std::uint64_t bytes = 0;

  bool operator==(const MemoryUsage&) const = default;
};

}  // namespace host
