/*
 * Moves long or overlapping fields; inlined, it would bring MemMove's register saves back into
 * EFIAPI callers.
 */
#include "varstore/update/field_copy.h"

__attribute__((noinline)) void EFIAPI FieldCopyLong(UINT8* target, const void* source, UINTN size) {
  MemMove(target, source, size);
}
