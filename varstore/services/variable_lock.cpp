#include "varstore/services/variable_lock.h"

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "varstore/store/name_units.h"

namespace {

// The header as offsets from the block start. NextFree is kept in the block as an address,
// as the format fixes; it is turned into an offset here once and checked, so no pointer is
// ever formed from it outside the block.
struct LockListHeader {
  UINTN NextFree = 0;
  UINTN Capacity = 0;
  UINTN Count = 0;
};

UINTN LockListAddress(const UINT8* p) { return reinterpret_cast<UINTN>(p); }

// false when there is no list, or when its header does not describe entries inside the
// block (only this file writes it, so that means the block was overwritten: the list is
// then treated as full and as naming nothing, and nothing is read outside the block).
bool LockListLoadHeader(const VariableLockList& list, LockListHeader* header) {
  if (list.Block == nullptr) return false;
  const UINTN nextFree = LoadLe64(list.Block + VARIABLE_LOCK_NEXT_FREE_OFFSET);
  const UINTN base = LockListAddress(list.Block);
  header->Capacity = LoadLe64(list.Block + VARIABLE_LOCK_CAPACITY_OFFSET);
  header->Count = LoadLe64(list.Block + VARIABLE_LOCK_COUNT_OFFSET);
  if (nextFree < base || header->Capacity > list.BlockSize) return false;
  header->NextFree = nextFree - base;
  return header->NextFree >= VARIABLE_LOCK_HEADER_SIZE && header->NextFree <= header->Capacity;
}

void LockListStoreHeader(const VariableLockList& list, const LockListHeader& header) {
  UINT8* block = list.Block;
  StoreLe64(block + VARIABLE_LOCK_NEXT_FREE_OFFSET, LockListAddress(block) + header.NextFree);
  StoreLe64(block + VARIABLE_LOCK_CAPACITY_OFFSET, header.Capacity);
  StoreLe64(block + VARIABLE_LOCK_COUNT_OFFSET, header.Count);
}

UINTN LockEntrySizeFor(UINTN nameBytes) {
  const UINTN raw = VARIABLE_LOCK_ENTRY_NAME_OFFSET + nameBytes;
  return (raw + VARIABLE_LOCK_ENTRY_ALIGNMENT - 1) & ~(VARIABLE_LOCK_ENTRY_ALIGNMENT - 1);
}

void LockEntryWrite(UINT8* entry, UINTN entrySize, const EFI_GUID* guid, const CHAR16* name, UINTN nameBytes) {
  StoreLe64(entry + VARIABLE_LOCK_ENTRY_SIZE_OFFSET, entrySize);
  MemCopy(entry + VARIABLE_LOCK_ENTRY_GUID_OFFSET, guid, EFI_GUID_SIZE);
  MemCopy(entry + VARIABLE_LOCK_ENTRY_NAME_OFFSET, name, nameBytes);
  MemFill(entry + VARIABLE_LOCK_ENTRY_NAME_OFFSET + nameBytes, 0,
          entrySize - VARIABLE_LOCK_ENTRY_NAME_OFFSET - nameBytes);
}

// The entry's name is compared up to and including its NUL, within the entry's own bytes.
bool LockEntryNameEquals(const UINT8* entryName, UINTN nameRoom, const CHAR16* name) {
  const UINTN units = nameRoom / sizeof(CHAR16);
  for (UINTN i = 0; i < units; ++i) {
    const CHAR16 unit = LoadLe16(entryName + i * sizeof(CHAR16));
    if (unit != name[i]) return false;
    if (unit == u'\0') return true;
  }
  return false;
}

}  // namespace

void VariableLockListAttach(VariableLockList* list, UINT8* block, UINTN size) {
  *list = VariableLockList{};
  if (block == nullptr || size < 2 * VARIABLE_LOCK_HEADER_SIZE) return;
  list->Block = block;
  list->BlockSize = size;
  LockListHeader empty;
  empty.NextFree = VARIABLE_LOCK_HEADER_SIZE;
  empty.Capacity = size - VARIABLE_LOCK_HEADER_SIZE;
  LockListStoreHeader(*list, empty);
}

EFI_STATUS RegisterVariableLock(VariableLockList* list, const ServiceFlags& flags, const CHAR16* variableName,
                                const EFI_GUID* vendorGuid) {
  if (vendorGuid == nullptr || variableName == nullptr || variableName[0] == u'\0') return EFI_INVALID_PARAMETER;
  if (flags.SmmLocked) return EFI_ACCESS_DENIED;
  LockListHeader header;
  if (!LockListLoadHeader(*list, &header)) return EFI_OUT_OF_RESOURCES;
  const UINTN room = header.Capacity - header.NextFree;
  if (room <= VARIABLE_LOCK_ENTRY_NAME_OFFSET) return EFI_OUT_OF_RESOURCES;
  // The name's NUL must lie within the bytes an entry could still hold, so the scan never
  // goes further than a name that fits.
  const UINTN nameUnitsRoom = (room - VARIABLE_LOCK_ENTRY_NAME_OFFSET) / sizeof(CHAR16);
  const UINTN length = NameLengthBounded(variableName, nameUnitsRoom);
  if (length == nameUnitsRoom) return EFI_OUT_OF_RESOURCES;
  const UINTN nameBytes = (length + 1) * sizeof(CHAR16);
  const UINTN entrySize = LockEntrySizeFor(nameBytes);
  if (entrySize > room) return EFI_OUT_OF_RESOURCES;
  LockEntryWrite(list->Block + header.NextFree, entrySize, vendorGuid, variableName, nameBytes);
  header.NextFree += entrySize;
  header.Count += 1;
  LockListStoreHeader(*list, header);
  return EFI_SUCCESS;
}

EFI_STATUS CheckVariableLock(const VariableLockList& list, const ServiceFlags& flags, const CHAR16* variableName,
                             const EFI_GUID* vendorGuid) {
  if (!flags.SmmLocked || !flags.CheckVariableLocks) return EFI_SUCCESS;
  // A request without a name or GUID names no listed variable; the argument check of the
  // write refuses it.
  if (variableName == nullptr || vendorGuid == nullptr) return EFI_SUCCESS;
  LockListHeader header;
  if (!LockListLoadHeader(list, &header)) return EFI_SUCCESS;
  const UINT8* block = list.Block;
  UINTN offset = VARIABLE_LOCK_HEADER_SIZE;
  for (UINTN i = 0; i < header.Count; ++i) {
    // Entries are read only inside the part of the block that registrations filled.
    if (header.NextFree - offset < VARIABLE_LOCK_ENTRY_NAME_OFFSET) break;
    const UINT8* entry = block + offset;
    const UINTN entrySize = LoadLe64(entry + VARIABLE_LOCK_ENTRY_SIZE_OFFSET);
    if (entrySize <= VARIABLE_LOCK_ENTRY_NAME_OFFSET || entrySize > header.NextFree - offset) break;
    if (GuidEqualBytes(entry + VARIABLE_LOCK_ENTRY_GUID_OFFSET, vendorGuid) &&
        LockEntryNameEquals(entry + VARIABLE_LOCK_ENTRY_NAME_OFFSET, entrySize - VARIABLE_LOCK_ENTRY_NAME_OFFSET,
                            variableName)) {
      return EFI_WRITE_PROTECTED;
    }
    offset += entrySize;
  }
  return EFI_SUCCESS;
}
