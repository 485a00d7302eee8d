/*
 * Reads BootOrder from the source into a stack buffer, copies the variable itself, then copies
 * each boot option its 16-bit entries name. All access to the two stores goes through the
 * callbacks.
 */
#include "varstore/update/preserve_boot_options.h"

#include "platform/guids.h"
#include "platform/little_endian.h"

namespace {

inline constexpr UINTN BOOT_OPTION_NAME_UNITS = 9;  // "Boot", four hex digits, NUL

struct BootOptionName {
  CHAR16 Units[BOOT_OPTION_NAME_UNITS];
};

// "Boot%04X": four upper-case hexadecimal digits, most significant first.
BootOptionName FormatBootOptionName(UINT16 number) {
  constexpr CHAR16 digits[] = u"0123456789ABCDEF";
  BootOptionName name = {{u'B', u'o', u'o', u't', 0, 0, 0, 0, 0}};
  for (UINTN i = 0; i < 4; ++i) {
    // For 0x001A the shifts 12, 8, 4 and 0 pick 0, 0, 1 and A, giving Boot001A; Units[8] stays
    // NUL.
    name.Units[4 + i] = digits[(number >> (12 - 4 * i)) & 0xF];
  }
  return name;
}

// EFI_ALREADY_STARTED passes like success, so the remaining entries still get their turn.
bool CopyCountsAsDone(EFI_STATUS status) { return status == EFI_SUCCESS || status == EFI_ALREADY_STARTED; }

}  // namespace

EFI_STATUS PreserveBootOptions(const void* context, RECLAIM_GET_FROM_SOURCE getFromSource,
                               RECLAIM_COPY_TO_DESTINATION copyToDestination) {
  UINT8 order[BOOT_ORDER_MAX_SIZE];
  UINTN size = sizeof order;
  UINT32 attributes = 0;
  if (EfiError(getFromSource(context, u"BootOrder", &EFI_GLOBAL_VARIABLE_GUID, &attributes, &size, order)))
    return EFI_SUCCESS;
  if (size > sizeof order) return EFI_SUCCESS;

  EFI_STATUS status = copyToDestination(context, u"BootOrder", &EFI_GLOBAL_VARIABLE_GUID);
  if (!CopyCountsAsDone(status)) return status;
  // The division drops an odd last byte: size 5 gives two entries, read at offsets 0 and 2.
  for (UINTN entry = 0; entry < size / 2; ++entry) {
    const BootOptionName name = FormatBootOptionName(LoadLe16(order + 2 * entry));
    status = copyToDestination(context, name.Units, &EFI_GLOBAL_VARIABLE_GUID);
    // A boot option that BootOrder names but the source lacks is simply not carried.
    if (!CopyCountsAsDone(status) && status != EFI_NOT_FOUND) return status;
  }
  return EFI_SUCCESS;
}
