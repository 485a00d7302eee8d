// All mutable state of VarStoreSmm, in one place. Every member has its load-time value as
// a default member initialiser, so the state is constant-initialised (no global
// constructor) and the module entry resets it by assigning a fresh VarStoreState: the
// host can boot, tear down and boot the driver again in one process.
#pragma once

#include "varstore/auth/auth_environment.h"
#include "varstore/auth/parse_arena.h"
#include "varstore/platform_services/platform_services.h"
#include "varstore/platform_services/startup_state.h"
#include "varstore/secureboot/secure_boot_state.h"
#include "varstore/services/mailbox_sync.h"
#include "varstore/services/mor_lock.h"
#include "varstore/services/service_flags.h"
#include "varstore/services/services_context.h"
#include "varstore/services/set_variable_hooks.h"
#include "varstore/services/variable_lock.h"
#include "varstore/startup/variable_hook_lists.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/store_table.h"
#include "varstore/update/flash_ops.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/switch_store_areas.h"
#include "varstore/update/update_context.h"

struct VarStoreState {
  NvramStoreTable Stores = {};
  NameCache Cache = {};
  ServiceFlags Flags = {};
  PlatformServices Platform = {};
  StartupState Startup = {};
  // The 8-byte table published under NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID: the address of
  // SetRuntimeAccessCheck.
  UINT64 RuntimeAccessCheckTable = 0;
  ScratchPool Scratch = {};
  FlashBackedOps LiveOps = {};  // the flash-backed operations of the live store
  // The memory-only operations of the volatile store, and of a live store kept in memory.
  MemoryBackedOps MemoryOps = {};
  // What the update engine is handed, pointing at the parts above; set by VarStoreResetState.
  UpdateContext Update = {};
  ServicesContext Services = {};  // likewise, for the variable services
  VariableLockList LockList = {};
  MorLockState Mor = {};
  MailboxSyncTargets Mailbox = {};  // the boot-time driver's buffers, recorded from the handoff
  // What an area switch tells of the images it replaced: the mailbox copies.
  STORE_IMAGES_CHANGED StoreImagesChanged = SyncStoreImagesToMailbox;
  // The certificate parser's 64 KiB block, reserved at the entry; null when the pool refused
  // it, and then every X.509 signature list is refused.
  ParseArena* Arena = nullptr;
  AuthState Auth = {};
  SecureBootState SecureBoot = {};
  VariableHookLists Hooks = VARIABLE_HOOK_LISTS;  // what GetVariable and SetVariable walk
};

extern VarStoreState gVarStore;

void VarStoreResetState();
