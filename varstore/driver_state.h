// All mutable state of VarStoreSmm, in one place. Every member has its load-time value as
// a default member initialiser, so the state is constant-initialised (no global
// constructor) and the module entry resets it by assigning a fresh VarStoreState: the
// host can boot, tear down and boot the driver again in one process.
#pragma once

#include "varstore/services/service_flags.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/store_table.h"

struct VarStoreState {
  NvramStoreTable Stores = {};
  NameCache Cache = {};
  ServiceFlags Flags = {};
};

extern VarStoreState gVarStore;

void VarStoreResetState();
