// The live store of the booted machine as bytes outside SMRAM: the flash area start-up
// loads (the backup area when it is preferred), or, for a memory-only live store, the copy
// the variable driver hands the boot-time driver. Read with the driver's own store readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/platform.h"
#include "tools/varstore/interchange_variable.h"
#include "varstore/store/nvram_store.h"

namespace tool {

struct LiveStoreImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t headerSize = 0;  // first record; 0 when the area header fails its checks
  std::string source;            // "flash main area", "flash backup area", ...
  bool fromFlash = true;

  // A descriptor over `bytes` as the driver describes its live store; valid while this
  // object lives and is not moved.
  NvramStore Store();
};

struct LiveArea {
  std::size_t offset = 0;
  const char* name = "flash main area";
};

// The flash area start-up loads: the main one unless the backup area is preferred.
LiveArea LiveAreaInUse(host::Platform& platform);
LiveStoreImage LiveStoreImageOf(host::Platform& platform, std::uint32_t startupFlags);

// The time stamp and key digest the live store keeps beside a time-based authenticated
// variable, read from its records; all zero for a variable without them.
struct StoredAuth {
  EfiTimeBytes time{};
  KeyDigest digest{};
};
StoredAuth StoredAuthOf(NvramStore& live, const VariableName& variable);

}  // namespace tool
