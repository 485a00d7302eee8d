// The five field maps, in the order of the protocol's index. The rows are generated at
// build time from the structure definitions beside this file (*.fields), and so is the
// definition of SETUP_FIELD_MAP_TABLES.
#pragma once

#include <cstddef>

#include "platform/efi_types.h"
#include "setupmap/setup_field_map_row.h"

inline constexpr std::size_t SETUP_FIELD_MAP_TABLE_COUNT = 5;

struct SetupFieldMapTable {
  const SetupFieldMapRow* Rows;
  UINT16 RowCount;
};

extern const SetupFieldMapTable SETUP_FIELD_MAP_TABLES[SETUP_FIELD_MAP_TABLE_COUNT];
