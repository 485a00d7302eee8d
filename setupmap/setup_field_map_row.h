// One row of a setup field map: where one field (or one element of an array field) of a
// packed setup structure lies within the data of its setup variable.
#pragma once

#include <cstddef>

#include "platform/efi_types.h"

inline constexpr std::size_t SETUP_FIELD_MAP_NAME_SIZE = 48;

// Consumers read rows through the table addresses the protocol hands out, so the layout is
// an interface: 64 bytes, little-endian, the name NUL-padded to its full 48 bytes.
struct SetupFieldMapRow {
  CHAR8 Name[SETUP_FIELD_MAP_NAME_SIZE];
  UINT64 Offset;
  UINT64 Size;
};
static_assert(sizeof(SetupFieldMapRow) == 64);
static_assert(offsetof(SetupFieldMapRow, Offset) == 48);
static_assert(offsetof(SetupFieldMapRow, Size) == 56);
