#include "varstore/smi/smi_name_requests.h"

#include <algorithm>

#include "platform/efi_guid.h"
#include "platform/little_endian.h"
#include "platform/memory.h"
#include "platform/speculation_barrier.h"
#include "varstore/services/get_next_variable_name.h"
#include "varstore/services/services_context.h"
#include "varstore/services/variable_lock.h"
#include "varstore/smi/comm_buffer.h"
#include "varstore/smi/smi_pool_copy.h"

namespace {

// The fixed part, read from the buffer once; nothing below reads these fields again.
struct SmiNameRequest {
  EFI_GUID VendorGuid;
  UINTN NameSize;
};

// The name must fill the buffer behind the fixed part exactly; an odd size is the caller's
// to choose only where `evenOnly` is false.
EFI_STATUS SmiUnpackNameRequest(const UINT8* buffer, UINTN size, bool evenOnly, SmiNameRequest* request) {
  if (size <= SMI_NAME_FIXED_SIZE) return EFI_INVALID_PARAMETER;
  UINT8 fixed[SMI_NAME_FIXED_SIZE];
  MemCopy(fixed, buffer, sizeof(fixed));
  request->NameSize = LoadLe64(fixed + SMI_NAME_SIZE_OFFSET);
  MemCopy(&request->VendorGuid, fixed + SMI_NAME_GUID_OFFSET, EFI_GUID_SIZE);

  const UINTN nameSize = request->NameSize;
  if (nameSize != size - SMI_NAME_FIXED_SIZE || nameSize < sizeof(CHAR16)) return EFI_INVALID_PARAMETER;
  if (evenOnly && nameSize % sizeof(CHAR16) != 0) return EFI_INVALID_PARAMETER;
  SpeculationBarrier();
  return EFI_SUCCESS;
}

// A NUL whose two bytes both lie within the first `size` bytes.
bool SmiNameEndsWithin(const UINT8* name, UINTN size) {
  for (UINTN offset = 0; size - offset >= sizeof(CHAR16); offset += sizeof(CHAR16)) {
    if (LoadLe16(name + offset) == 0) return true;
  }
  return false;
}

}  // namespace

EFI_STATUS SmiServeGetNextVariableName(const ServicesContext* context, UINT8* buffer, UINTN size) {
  SmiNameRequest request;
  EFI_STATUS status = SmiUnpackNameRequest(buffer, size, false, &request);
  if (EfiError(status)) return status;
  // The enumeration writes the next name into the copy, so the copy has the room the caller
  // offered, and the caller's buffer is written only once the answer is known.
  SmiPoolCopy name(context->Update->Platform->Smst);
  status = name.TakeUnits(buffer + SMI_NAME_OFFSET, request.NameSize);
  if (EfiError(status)) return status;
  if (!SmiNameEndsWithin(name.Bytes(), request.NameSize)) return EFI_INVALID_PARAMETER;

  UINTN nameSize = request.NameSize;
  status = GetNextVariableName(&nameSize, name.Units(), &request.VendorGuid);
  if (status == EFI_SUCCESS) {
    // On success the name fits the room offered; the bound holds even if it did not.
    MemCopy(buffer + SMI_NAME_OFFSET, name.Bytes(), std::min(nameSize, request.NameSize));
    MemCopy(buffer + SMI_NAME_GUID_OFFSET, &request.VendorGuid, EFI_GUID_SIZE);
  }
  StoreLe64(buffer + SMI_NAME_SIZE_OFFSET, nameSize);
  return status;
}

EFI_STATUS SmiServeLockVariable(const ServicesContext* context, const UINT8* buffer, UINTN size) {
  SmiNameRequest request;
  EFI_STATUS status = SmiUnpackNameRequest(buffer, size, true, &request);
  if (EfiError(status)) return status;
  SmiPoolCopy name(context->Update->Platform->Smst);
  status = SmiCopyTerminatedName(&name, buffer + SMI_NAME_OFFSET, request.NameSize);
  if (EfiError(status)) return status;
  return RegisterVariableLock(context->Locks, *context->Flags, name.Units(), &request.VendorGuid);
}
