// What the variable services touch of the driver's state, handed down from their outer
// edges (the EFIAPI services, the SMI handler, the notifications).
#pragma once

#include "varstore/services/mailbox_sync.h"
#include "varstore/services/mor_lock.h"
#include "varstore/services/service_flags.h"
#include "varstore/services/variable_lock.h"
#include "varstore/update/update_context.h"

struct ServicesContext {
  const UpdateContext* Update = nullptr;  // the stores, the name cache, the scratch pool, the platform
  ServiceFlags* Flags = nullptr;
  VariableLockList* Locks = nullptr;
  MorLockState* Mor = nullptr;
  MailboxSyncTargets* Mailbox = nullptr;
};
