// What the update engine touches of the driver's state. The driver keeps one that points at
// its own parts, and the flash operations of its stores hold a pointer to it, so it must live
// as long as they do.
#pragma once

#include "varstore/platform_services/platform_services.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/store_table.h"
#include "varstore/update/scratch_pool.h"

struct UpdateContext {
  NvramStoreTable* Stores = nullptr;
  NameCache* Cache = nullptr;
  ScratchPool* Scratch = nullptr;
  const PlatformServices* Platform = nullptr;
  // Read at each report, since the phase changes long after the context was made: once the
  // OS owns the machine the flash layer reports no more status codes.
  const bool* RuntimePhase = nullptr;
};
