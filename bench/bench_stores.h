// The stores the benchmarks boot: flash area images of 256 KiB filled the way machines fill
// them, with boot options, setup structures and numbered vendor families under several
// GUIDs, or with thousands of small variables.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/efi_guid.h"
#include "tests/support/store_image_builder.h"

namespace bench {

inline constexpr std::size_t BENCH_AREA_SIZE = 0x40000;

struct BenchVariable {
  std::u16string Name;
  EFI_GUID Guid{};
};

struct BenchStore {
  fixture::StoreImage Area{BENCH_AREA_SIZE};
  std::vector<BenchVariable> Variables;  // the live ones, in record order
};

// `count` variables: "BootOrder" and boot options, the global settings, five setup
// structures of 1 to 4 KiB, and vendor families of small settings under four GUIDs.
// With `superseded`, update records of a boot option fill the area up to `free` bytes.
BenchStore MixedStore(std::size_t count, bool superseded = false, std::size_t free = 0);

// Small variables until the area is full. With `sharedFirstLetter` every name starts with
// the same letter (one bucket of a first-letter cache); otherwise the first letters vary.
// Every `retireEvery`-th variable is retired (0: none), so a compaction frees space.
BenchStore SmallStore(bool sharedFirstLetter, std::size_t retireEvery = 0, std::size_t count = 0);

}  // namespace bench
