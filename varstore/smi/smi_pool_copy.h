// A copy in SMM pool of bytes from the communication buffer. The SMI handler checks and uses
// only such copies: another processor may rewrite the buffer while the handler runs, and what
// was checked must be what is used. The copy is freed when it goes out of scope, so every
// path out of an unpacker gives its pool back.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"

struct EFI_SMM_SYSTEM_TABLE2;

class SmiPoolCopy {
 public:
  // smst: the SMM services table the copy is taken from and given back to.
  explicit SmiPoolCopy(const EFI_SMM_SYSTEM_TABLE2* smst) : smst_(smst) {}
  ~SmiPoolCopy();
  SmiPoolCopy(const SmiPoolCopy&) = delete;
  SmiPoolCopy& operator=(const SmiPoolCopy&) = delete;

  // Allocates `size` bytes (not 0) and reads them from `source` once. EFI_OUT_OF_RESOURCES
  // when the pool has no room or no SMM services table is known.
  EFI_STATUS Take(const UINT8* source, UINTN size);
  // The same for a name of any byte count: an odd count gets one more byte, zero, so the
  // copy holds whole UTF-16 units and no unit of it reaches past the allocation.
  EFI_STATUS TakeUnits(const UINT8* source, UINTN size);

  UINT8* Bytes() const { return static_cast<UINT8*>(buffer_); }
  // Pool memory is aligned for any type, so the copy can be handed on as a UTF-16 name.
  CHAR16* Units() const { return static_cast<CHAR16*>(buffer_); }

 private:
  EFI_STATUS Allocate(UINTN size);

  const EFI_SMM_SYSTEM_TABLE2* smst_;
  void* buffer_ = nullptr;
};

// Copies a name of `size` bytes (at least 2) whose last UTF-16 unit must be its NUL.
// EFI_INVALID_PARAMETER when it is not, EFI_OUT_OF_RESOURCES when there is no pool.
EFI_STATUS SmiCopyTerminatedName(SmiPoolCopy* copy, const UINT8* source, UINTN size);
