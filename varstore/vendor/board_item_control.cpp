/*
 * Two vendor rules that either answer a variable request themselves or return EFI_UNSUPPORTED to
 * let the ordinary path go on. Each first matches the name and GUID, then reads a second variable
 * through context.Read to decide whether it applies. Neither keeps state between calls.
 */
#include "varstore/vendor/board_item_control.h"

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/memory.h"

namespace {

constexpr CHAR16 BOARD_ITEM_CONTROL_NAME[] = u"SIBoardItemControl";
constexpr CHAR16 BOARD_FLAG_TABLE_NAME[] = u"SIBoardFlagTable";
constexpr CHAR16 BOOT_FLOW_NAME[] = u"BootFlow";

// Two leading bytes plus the 31-byte substitute: 2 + 31 = 33.
constexpr UINTN FLAG_TABLE_SIZE = 33;
constexpr UINTN FLAG_TABLE_SWITCH = 1;      // non-zero: the substitute stands in
constexpr UINTN FLAG_TABLE_SUBSTITUTE = 2;  // the substitute's first byte
constexpr UINTN BOARD_STATE_SIZE = 2;       // the bytes the "BootFlow" rule looks at

constexpr UINT32 BOOT_FLOW_SWALLOWED_VALUE = 6;

}  // namespace

EFI_STATUS BoardItemControlGet(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32* attributes, UINTN* dataSize, void* data) {
  if (data == nullptr || !VendorIsVariable(name, guid, BOARD_ITEM_CONTROL_NAME, &SI_BOARD_ITEM_CONTROL_GUID)) {
    return EFI_UNSUPPORTED;
  }
  UINT8 table[FLAG_TABLE_SIZE] = {};
  UINTN size = sizeof table;
  UINT32 tableAttributes = 0;
  const EFI_STATUS status =
      context.Read(BOARD_FLAG_TABLE_NAME, &SI_BOARD_FLAG_TABLE_GUID, &tableAttributes, &size, table);
  // A failed read, a table without the switch byte and a zero switch all mean the same: no
  // substitution.
  if (EfiError(status) || size <= FLAG_TABLE_SWITCH || table[FLAG_TABLE_SWITCH] == 0) return EFI_UNSUPPORTED;
  // A table too short to hold the whole substitute serves nothing: the bytes it lacks were
  // never stored anywhere.
  if (size < FLAG_TABLE_SUBSTITUTE + BOARD_ITEM_CONTROL_SIZE) return EFI_UNSUPPORTED;

  if (*dataSize < BOARD_ITEM_CONTROL_SIZE) {
    *dataSize = BOARD_ITEM_CONTROL_SIZE;
    // The attributes are left unwritten on this path; only the size is reported.
    return EFI_BUFFER_TOO_SMALL;
  }
  MemCopy(data, table + FLAG_TABLE_SUBSTITUTE, BOARD_ITEM_CONTROL_SIZE);
  *dataSize = BOARD_ITEM_CONTROL_SIZE;
  if (attributes != nullptr) *attributes = tableAttributes;
  return status;
}

EFI_STATUS BootFlowSet(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid, UINT32,
                       UINTN dataSize, const void* data) {
  if (data == nullptr || !VendorIsVariable(name, guid, BOOT_FLOW_NAME, &BOOT_FLOW_GUID)) return EFI_UNSUPPORTED;
  UINT8 state[BOARD_ITEM_CONTROL_SIZE] = {};
  UINTN size = sizeof state;
  const EFI_STATUS status = context.Read(BOARD_ITEM_CONTROL_NAME, &SI_BOARD_ITEM_CONTROL_GUID, nullptr, &size, state);
  // Two stored bytes are enough. With just one, the zero in state[1] would come from the
  // initialiser and not from the variable, and a lone 01 would pass for 01 00.
  if (EfiError(status) || size < BOARD_STATE_SIZE) return EFI_UNSUPPORTED;
  const bool swallowingState = state[0] == 1 && state[1] == 0;
  // The size test comes first because four bytes are loaded. Only those four are compared, so
  // longer data starting 06 00 00 00 is swallowed too, while a one-byte 6 goes on to the ordinary
  // write.
  if (swallowingState && dataSize >= sizeof(UINT32) &&
      LoadLe32(static_cast<const UINT8*>(data)) == BOOT_FLOW_SWALLOWED_VALUE) {
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
