/*
 * Carries a variable write from the memory-overwrite filter through checks, board steps, hooks and
 * the store change to the mailbox copy. SetVariableIn asks the filter first, and EFI_UNSUPPORTED
 * from it sends the request on to the pipeline, which takes its hook lists from the context. Among
 * the hooks the same status means "not handled", so the core runs only when every hook declines.
 * MailboxSyncStopped in the shared flags outlasts the call and, once set, ends the copying for
 * later writes.
 */
#include "varstore/services/set_variable.h"

#include "platform/variable_attributes.h"
#include "varstore/services/board_set_variable.h"
#include "varstore/services/mailbox_sync.h"
#include "varstore/services/mor_lock.h"
#include "varstore/services/services_context.h"
#include "varstore/services/set_variable_core.h"
#include "varstore/services/validate_set_request.h"
#include "varstore/services/variable_lock.h"

namespace {

// A null list, or one whose first entry is null, goes straight to the core.
EFI_STATUS SetVariableRunHooks(const ServicesContext* context, const SET_VARIABLE_HOOK* hooks, const CHAR16* name,
                               const EFI_GUID* guid, UINT32 attributes, UINTN dataSize, const void* data) {
  for (const SET_VARIABLE_HOOK* hook = hooks; hook != nullptr && *hook != nullptr; ++hook) {
    const EFI_STATUS status = (*hook)(name, guid, attributes, dataSize, data);
    // Even EFI_SUCCESS ends the walk: the hook has then answered the request itself and the core
    // does not run.
    if (status != EFI_UNSUPPORTED) return status;
  }
  // From the core EFI_UNSUPPORTED is a final answer, unlike the same status from a hook.
  return SetVariableCore(context, name, guid, attributes, dataSize, data);
}

void SetVariableRunPostHooks(const SET_VARIABLE_POST_HOOK* postHooks, const CHAR16* name, const EFI_GUID* guid,
                             UINT32 attributes, UINTN dataSize, const void* data, EFI_STATUS status) {
  for (const SET_VARIABLE_POST_HOOK* hook = postHooks; hook != nullptr && *hook != nullptr; ++hook) {
    // A post-hook's status only decides whether the next one runs; the caller still gets the
    // write's own status.
    if ((*hook)(name, guid, attributes, dataSize, data, status) != EFI_UNSUPPORTED) return;
  }
}

// Judged on what the caller asked for, not on what the store change turned out to be: a
// write touches only the store its NON_VOLATILE bit names, a delete may have touched either.
void SetVariableSyncMailbox(const ServicesContext* context, UINT32 attributes, UINTN dataSize) {
  // An append of no bytes is not a delete: attributes 0x47 with size 0 copy the live image only,
  // while 0x07 with size 0 copy both.
  const bool hasData = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || dataSize != 0;
  const bool isWrite = hasData && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
  if (!isWrite) {
    SyncStoreImagesToMailbox(context, TRUE, TRUE);
  } else if ((attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    SyncStoreImagesToMailbox(context, TRUE, FALSE);
  } else {
    SyncStoreImagesToMailbox(context, FALSE, TRUE);
  }
}

}  // namespace

EFI_STATUS SetVariableIn(const ServicesContext* context, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                         UINT32 Attributes, UINTN DataSize, const void* Data) {
  // The filter makes its own writes through SetVariablePipeline, so they do not pass the filter a
  // second time.
  const EFI_STATUS filtered = MorSetVariableFilter(context, VariableName, VendorGuid, Attributes, DataSize, Data);
  if (filtered != EFI_UNSUPPORTED) return filtered;
  return SetVariablePipeline(context, VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS SetVariablePipeline(const ServicesContext* context, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                               UINT32 Attributes, UINTN DataSize, const void* Data) {
  const VariableHookLists* lists = context->Hooks;
  return SetVariablePipelineWithHooks(context, lists != nullptr ? lists->Set : nullptr,
                                      lists != nullptr ? lists->Post : nullptr, VariableName, VendorGuid, Attributes,
                                      DataSize, Data);
}

// The board steps bracket every request that got past the checks, whatever the hooks and
// the core answer, and the post-hooks see failures too. Only a success is copied to the
// boot-time driver, and never again once it asked to stop.
EFI_STATUS SetVariablePipelineWithHooks(const ServicesContext* context, const SET_VARIABLE_HOOK* hooks,
                                        const SET_VARIABLE_POST_HOOK* postHooks, const CHAR16* VariableName,
                                        const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                        const void* Data) {
  const ServiceFlags& flags = *context->Flags;
  EFI_STATUS status = ValidateSetRequest(flags, VariableName, VendorGuid, Attributes, DataSize, Data);
  if (EfiError(status)) return status;
  status = CheckVariableLock(*context->Locks, flags, VariableName, VendorGuid);
  if (EfiError(status)) return status;

  const BOARD_PORT_IO* ports = context->Update->Platform->BoardPorts;
  BoardPreSetVariable(ports);
  status = SetVariableRunHooks(context, hooks, VariableName, VendorGuid, Attributes, DataSize, Data);
  SetVariableRunPostHooks(postHooks, VariableName, VendorGuid, Attributes, DataSize, Data, status);
  BoardPostSetVariable(ports);

  if (EfiError(status) || context->Flags->MailboxSyncStopped) return status;
  if (MailboxStopRequested(*context->Mailbox)) {
    // Latched here, so later writes return at the test above without reading the status area
    // again.
    context->Flags->MailboxSyncStopped = true;
    return status;
  }
  // The copy reports no status, so a store already changed is still answered with the write's own
  // result.
  SetVariableSyncMailbox(context, Attributes, DataSize);
  return status;
}
