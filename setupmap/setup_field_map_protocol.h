// SetupFieldMapProtocol: the SMM protocol, installed under SETUP_FIELD_MAP_PROTOCOL_GUID,
// through which SMM code finds where a setup option lies in its setup variable.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "setupmap/setup_field_map_row.h"

// Index 0 to 4 selects a table; the function takes no protocol instance. An unknown index
// is not an error: it returns EFI_SUCCESS and leaves both outputs untouched, so a caller
// presets them or checks the index itself. The pointers are not tested for null.
using SETUP_FIELD_MAP_GET = EFI_STATUS(EFIAPI*)(UINT8 Index, UINT16* RowCount, const SetupFieldMapRow** Table);

struct SetupFieldMapProtocol {
  SETUP_FIELD_MAP_GET GetSetupFieldMap;
};

EFI_STATUS EFIAPI GetSetupFieldMap(UINT8 Index, UINT16* RowCount, const SetupFieldMapRow** Table);

// The one interface instance; it never changes, so the SMM core may hand it to anyone.
extern const SetupFieldMapProtocol SETUP_FIELD_MAP_INTERFACE;
