#include "varstore/smi/smi_control_requests.h"

#include "platform/little_endian.h"
#include "platform/speculation_barrier.h"
#include "varstore/services/query_variable_info.h"
#include "varstore/services/services_context.h"
#include "varstore/smi/comm_buffer.h"
#include "varstore/store/name_cache.h"

EFI_STATUS SmiServeQueryVariableInfo(UINT8* buffer, UINTN size) {
  if (size != SMI_QUERY_SIZE) return EFI_INVALID_PARAMETER;
  SpeculationBarrier();
  const UINT32 attributes = LoadLe32(buffer + SMI_QUERY_ATTRIBUTES_OFFSET);
  UINT64 maximumStorage = 0;
  UINT64 remainingStorage = 0;
  UINT64 maximumVariable = 0;
  const EFI_STATUS status = QueryVariableInfo(attributes, &maximumStorage, &remainingStorage, &maximumVariable);
  if (status != EFI_SUCCESS) return status;
  StoreLe64(buffer + SMI_QUERY_MAXIMUM_STORAGE_OFFSET, maximumStorage);
  StoreLe64(buffer + SMI_QUERY_REMAINING_STORAGE_OFFSET, remainingStorage);
  StoreLe64(buffer + SMI_QUERY_MAXIMUM_VARIABLE_OFFSET, maximumVariable);
  return status;
}

EFI_STATUS SmiServeEndOfBoot(const ServicesContext* context, UINTN size) {
  if (size != SMI_END_OF_BOOT_SIZE) return EFI_INVALID_PARAMETER;
  // None is ever undone: from here on every lookup walks the stores, and reads see the
  // runtime-only view. The boot-time driver's buffers and status area now belong to the
  // operating system, so the copies stop as if the stop byte were set; the status area is
  // not written to say so.
  NameCacheDrop(context->Update->Cache);
  context->Flags->RuntimePhase = true;
  context->Flags->MailboxSyncStopped = true;
  return EFI_SUCCESS;
}
