/*
 * Defines the driver's single state object and, at each reset, wires its parts together by
 * address.
 */
#include "varstore/driver_state.h"

#include "varstore/update/memory_flash_ops.h"

constinit VarStoreState gVarStore = {};

void VarStoreResetState() {
  // Has to come first, because it also clears the pointers set below.
  gVarStore = VarStoreState{};
  gVarStore.Update = UpdateContext{&gVarStore.Stores, &gVarStore.Cache, &gVarStore.Scratch, &gVarStore.Platform,
                                   &gVarStore.Flags.RuntimePhase};
  gVarStore.MemoryOps = MemoryBackedOps{MemoryFlashOps.Ops, &gVarStore.Update};
  // Takes the address of the Arena pointer, so an arena reserved later is seen.
  gVarStore.Services = ServicesContext{&gVarStore.Update,  &gVarStore.Flags, &gVarStore.LockList, &gVarStore.Mor,
                                       &gVarStore.Mailbox, &gVarStore.Auth,  &gVarStore.Arena,    &gVarStore.Hooks};
}
