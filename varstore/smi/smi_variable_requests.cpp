#include "varstore/smi/smi_variable_requests.h"

#include "platform/efi_guid.h"
#include "platform/little_endian.h"
#include "platform/memory.h"
#include "platform/speculation_barrier.h"
#include "varstore/services/get_variable.h"
#include "varstore/services/services_context.h"
#include "varstore/services/set_variable.h"
#include "varstore/smi/comm_buffer.h"
#include "varstore/smi/smi_pool_copy.h"

namespace {

// The fixed part, read from the buffer once; nothing below reads these fields again.
struct SmiVariableRequest {
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  UINTN NameSize;
  UINTN DataSize;
};

// The name runs from offset 48 for NameSize bytes and the data fills the rest exactly, so a
// request names no byte outside the buffer. Every bound is a difference of sizes already
// known to be in order, never a sum that could wrap.
EFI_STATUS SmiUnpackVariableRequest(const UINT8* buffer, UINTN size, SmiVariableRequest* request) {
  if (size <= SMI_VARIABLE_FIXED_SIZE) return EFI_INVALID_PARAMETER;
  UINT8 fixed[SMI_VARIABLE_FIXED_SIZE];
  MemCopy(fixed, buffer, sizeof(fixed));
  MemCopy(&request->VendorGuid, fixed + SMI_VARIABLE_GUID_OFFSET, EFI_GUID_SIZE);
  request->Attributes = LoadLe32(fixed + SMI_VARIABLE_ATTRIBUTES_OFFSET);
  request->NameSize = LoadLe64(fixed + SMI_VARIABLE_NAME_SIZE_OFFSET);
  request->DataSize = LoadLe64(fixed + SMI_VARIABLE_DATA_SIZE_OFFSET);

  const UINTN room = size - SMI_VARIABLE_FIXED_SIZE;
  const UINTN nameSize = request->NameSize;
  if (nameSize < sizeof(CHAR16) || nameSize % sizeof(CHAR16) != 0 || nameSize > room) return EFI_INVALID_PARAMETER;
  if (request->DataSize != room - nameSize) return EFI_INVALID_PARAMETER;
  SpeculationBarrier();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SmiServeGetVariable(const ServicesContext* context, UINT8* buffer, UINTN size) {
  SmiVariableRequest request;
  EFI_STATUS status = SmiUnpackVariableRequest(buffer, size, &request);
  if (EfiError(status)) return status;
  SmiPoolCopy name(context->Update->Platform->Smst);
  status = SmiCopyTerminatedName(&name, buffer + SMI_VARIABLE_NAME_OFFSET, request.NameSize);
  if (EfiError(status)) return status;

  // The answer goes straight into the buffer's Data; Attributes keeps what the caller put
  // there unless the read reports the variable's attributes.
  UINT8* data = request.DataSize == 0 ? nullptr : buffer + SMI_VARIABLE_NAME_OFFSET + request.NameSize;
  UINT32 attributes = request.Attributes;
  UINTN dataSize = request.DataSize;
  status = GetVariable(name.Units(), &request.VendorGuid, &attributes, &dataSize, data);
  StoreLe32(buffer + SMI_VARIABLE_ATTRIBUTES_OFFSET, attributes);
  StoreLe64(buffer + SMI_VARIABLE_DATA_SIZE_OFFSET, dataSize);
  return status;
}

EFI_STATUS SmiServeSetVariable(const ServicesContext* context, const UINT8* buffer, UINTN size) {
  SmiVariableRequest request;
  EFI_STATUS status = SmiUnpackVariableRequest(buffer, size, &request);
  if (EfiError(status)) return status;
  SmiPoolCopy name(context->Update->Platform->Smst);
  status = SmiCopyTerminatedName(&name, buffer + SMI_VARIABLE_NAME_OFFSET, request.NameSize);
  if (EfiError(status)) return status;

  SmiPoolCopy data(context->Update->Platform->Smst);
  if (request.DataSize != 0) {
    status = data.Take(buffer + SMI_VARIABLE_NAME_OFFSET + request.NameSize, request.DataSize);
    if (EfiError(status)) return status;
  }
  return SetVariable(name.Units(), &request.VendorGuid, request.Attributes, request.DataSize, data.Bytes());
}
