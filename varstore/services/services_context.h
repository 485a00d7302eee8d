// What the variable services touch of the driver's state, handed down from their outer
// edges (the EFIAPI services, the SMI handler, the notifications).
#pragma once

#include "varstore/auth/auth_environment.h"
#include "varstore/auth/parse_arena.h"
#include "varstore/services/mailbox_sync.h"
#include "varstore/services/mor_lock.h"
#include "varstore/services/service_flags.h"
#include "varstore/services/set_variable_hooks.h"
#include "varstore/services/variable_lock.h"
#include "varstore/update/update_context.h"

struct ServicesContext {
  const UpdateContext* Update = nullptr;  // the stores, the name cache, the scratch pool, the platform
  ServiceFlags* Flags = nullptr;
  VariableLockList* Locks = nullptr;
  MorLockState* Mor = nullptr;
  MailboxSyncTargets* Mailbox = nullptr;
  // Authenticated writes: the bound signature service, the digest buffers and the Secure Boot
  // tests; and the certificate parser's arena, reserved at the entry (null when it was not).
  AuthState* Auth = nullptr;
  ParseArena* const* Arena = nullptr;
  const VariableHookLists* Hooks = nullptr;  // what SetVariable walks; null: no hooks
};
