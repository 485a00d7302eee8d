#include "varstore/auth/remove_duplicate_signatures.h"

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "varstore/auth/signature_list.h"

namespace {

// Closes the gap of `bytes` bytes at `at`, moving what follows it down.
void CutOut(UINT8* data, UINTN* size, UINTN at, UINTN bytes) {
  MemMove(data + at, data + at + bytes, *size - at - bytes);
  *size -= bytes;
}

// Removes, from every list of New with `held`'s type and SignatureSize, the entries equal to
// `signature` (SignatureSize - 16 bytes of SignatureData). Each list is scanned with at most
// as many comparisons as it had entries when its scan began, so a scan always ends.
void RemoveSignature(UINT8* data, UINTN* size, const SignatureList* held, const UINT8* signature) {
  const UINTN dataSize = held->SignatureSize - SIGNATURE_OWNER_SIZE;
  UINTN at = 0;
  SignatureList list;
  while (SignatureListRead(data + at, *size - at, &list)) {
    if (list.SignatureSize != held->SignatureSize || !GuidEqualBytes(list.List, held->List)) {
      at += list.ListSize;
      continue;
    }
    const UINTN scans = SignatureListEntryCount(&list);
    UINTN entries = scans;
    UINTN index = 0;
    bool listRemoved = false;
    for (UINTN compared = 0; compared < scans && index < entries; ++compared) {
      const UINTN entry = at + SignatureListEntryOffset(&list, index);
      if (MemCompare(data + entry + SIGNATURE_OWNER_SIZE, signature, dataSize) != 0) {
        ++index;
        continue;
      }
      if (entries == 1) {
        CutOut(data, size, at, list.ListSize);
        listRemoved = true;
        break;
      }
      CutOut(data, size, entry, list.SignatureSize);
      list.ListSize -= list.SignatureSize;
      StoreLe32(data + at + SIGNATURE_LIST_SIZE_OFFSET, list.ListSize);
      --entries;
    }
    // The list behind a removed one now stands at `at`.
    if (!listRemoved) at += list.ListSize;
  }
}

}  // namespace

EFI_STATUS RemoveDuplicateSignatures(UINT8* newData, UINTN* newSize, const UINT8* oldData, UINTN oldSize) {
  if (newSize == nullptr) return EFI_INVALID_PARAMETER;
  if (oldData == nullptr || oldSize == 0 || newData == oldData || newData == nullptr) return EFI_SUCCESS;
  UINTN at = 0;
  SignatureList held;
  while (SignatureListRead(oldData + at, oldSize - at, &held)) {
    const UINTN entries = SignatureListEntryCount(&held);
    for (UINTN i = 0; i < entries && *newSize != 0; ++i) {
      const UINT8* signature = held.List + SignatureListEntryOffset(&held, i) + SIGNATURE_OWNER_SIZE;
      RemoveSignature(newData, newSize, &held, signature);
    }
    at += held.ListSize;
  }
  return *newSize == 0 ? EFI_ALREADY_STARTED : EFI_SUCCESS;
}
