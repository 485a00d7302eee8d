/*
 * Answers a table index with the address and row count of a constant field map; no rows are
 * copied.
 */
#include "setupmap/setup_field_map_protocol.h"

#include "setupmap/setup_field_map_tables.h"

const SetupFieldMapProtocol SETUP_FIELD_MAP_INTERFACE = {GetSetupFieldMap};

EFI_STATUS EFIAPI GetSetupFieldMap(UINT8 Index, UINT16* RowCount, const SetupFieldMapRow** Table) {
  // Index is unsigned, so one comparison bounds it: 4 passes, 5 does not.
  if (Index >= SETUP_FIELD_MAP_TABLE_COUNT) {
    return EFI_SUCCESS;
  }
  const SetupFieldMapTable& map = SETUP_FIELD_MAP_TABLES[Index];
  *RowCount = map.RowCount;
  *Table = map.Rows;
  return EFI_SUCCESS;
}
