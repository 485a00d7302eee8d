#include "varstore/vendor/saved_setup.h"

#include "platform/guids.h"
#include "platform/memory.h"

namespace {

constexpr CHAR16 VELDRA_SETUP_NAME[] = u"VELDRASetup";
constexpr CHAR16 QUIL_PSW_FLAG_TABLE_NAME[] = u"QUILPSWFlagTable";
constexpr CHAR16 SAVE_VELDRA_SETUP_NAME[] = u"SaveVELDRASetup";

constexpr UINTN FLAG_TABLE_SIZE = 2;
constexpr UINTN SAVED_COPY_SIZE = 163;
constexpr UINTN SAVED_COPY_FIRST = 1;  // the substitute starts after the copy's first byte

}  // namespace

EFI_STATUS SavedSetupGet(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid,
                         UINT32* attributes, UINTN* dataSize, void* data) {
  if (data == nullptr || !VendorIsVariable(name, guid, VELDRA_SETUP_NAME, &VELDRA_SETUP_GUID)) {
    return EFI_UNSUPPORTED;
  }
  UINT8 flags[FLAG_TABLE_SIZE] = {};
  UINTN size = sizeof flags;
  EFI_STATUS status = context.Read(QUIL_PSW_FLAG_TABLE_NAME, &QUIL_PSW_FLAG_TABLE_GUID, nullptr, &size, flags);
  if (EfiError(status) || size == 0 || flags[0] == 0) return EFI_UNSUPPORTED;

  // A saved copy too short to hold the whole substitute is as good as none: the bytes it
  // lacks were never stored anywhere.
  UINT8 saved[SAVED_COPY_SIZE] = {};
  size = sizeof saved;
  status = context.Read(SAVE_VELDRA_SETUP_NAME, &SAVE_VELDRA_SETUP_GUID, nullptr, &size, saved);
  if (EfiError(status) || size < SAVED_COPY_FIRST + SAVED_SETUP_SIZE) return EFI_UNSUPPORTED;

  if (*dataSize < SAVED_SETUP_SIZE) {
    *dataSize = SAVED_SETUP_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  *dataSize = SAVED_SETUP_SIZE;
  if (attributes != nullptr) *attributes = SAVED_SETUP_ATTRIBUTES;
  MemCopy(data, saved + SAVED_COPY_FIRST, SAVED_SETUP_SIZE);
  return status;
}
