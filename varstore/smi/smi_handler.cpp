#include "varstore/smi/smi_handler.h"

#include <limits>

#include "platform/buffer_validation.h"
#include "platform/little_endian.h"
#include "platform/speculation_barrier.h"
#include "varstore/driver_state.h"
#include "varstore/smi/comm_buffer.h"
#include "varstore/smi/smi_control_requests.h"
#include "varstore/smi/smi_name_requests.h"
#include "varstore/smi/smi_variable_requests.h"

namespace {

EFI_STATUS SmiDispatch(const ServicesContext* context, UINT8* buffer, UINTN size) {
  switch (LoadLe64(buffer)) {
    case SMI_VAR_GET_VARIABLE:
      return SmiServeGetVariable(context, buffer, size);
    case SMI_VAR_GET_NEXT_VARIABLE_NAME:
      return SmiServeGetNextVariableName(context, buffer, size);
    case SMI_VAR_SET_VARIABLE:
      return SmiServeSetVariable(context, buffer, size);
    case SMI_VAR_QUERY_VARIABLE_INFO:
      return SmiServeQueryVariableInfo(buffer, size);
    case SMI_VAR_LOCK_VARIABLE:
      return SmiServeLockVariable(context, buffer, size);
    case SMI_VAR_END_OF_BOOT:
      return SmiServeEndOfBoot(context, size);
    default:
      return EFI_INVALID_PARAMETER;
  }
}

}  // namespace

EFI_STATUS EFIAPI VariableSmiHandler(EFI_HANDLE /*DispatchHandle*/, const void* /*Context*/, void* CommBuffer,
                                     UINTN* CommBufferSize) {
  const NVRAM_BUFFER_VALIDATION_PROTOCOL* validation = gVarStore.Platform.BufferValidation;
  if (validation == nullptr || validation->ValidateBuffer == nullptr) return EFI_SUCCESS;
  if (CommBuffer == nullptr || CommBufferSize == nullptr) return EFI_SUCCESS;
  // The size is read once: what the service vetted is what the request may use.
  UINTN size = *CommBufferSize;
  if (EfiError(validation->ValidateBuffer(CommBuffer, size))) return EFI_SUCCESS;

  // A range that wraps the address space is no buffer, whatever the service said of it.
  const UINTN address = reinterpret_cast<UINTN>(CommBuffer);
  if (size > std::numeric_limits<UINTN>::max() - address || size < SMI_COMM_HEADER_SIZE) return EFI_SUCCESS;
  const UINTN skip = (SMI_COMM_ALIGNMENT - address % SMI_COMM_ALIGNMENT) % SMI_COMM_ALIGNMENT;
  size -= skip;
  if (size < SMI_COMM_HEADER_SIZE) return EFI_SUCCESS;
  SpeculationBarrier();

  UINT8* buffer = static_cast<UINT8*>(CommBuffer) + skip;
  StoreLe64(buffer, SmiDispatch(&gVarStore.Services, buffer, size));
  return EFI_SUCCESS;
}
