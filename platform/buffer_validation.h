// The SMM protocol that tells whether a communication buffer may be used: a buffer that
// overlaps SMRAM, or lies where code outside SMM has no business pointing, is refused.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"

// EFI_SUCCESS when the `Size` bytes at `Buffer` may be read and written by an SMI handler;
// any error means the buffer must not be touched.
using NVRAM_VALIDATE_BUFFER = EFI_STATUS(EFIAPI*)(const void* Buffer, UINTN Size);

struct NVRAM_BUFFER_VALIDATION_PROTOCOL {
  NVRAM_VALIDATE_BUFFER ValidateBuffer;
};
