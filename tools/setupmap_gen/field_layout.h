// The layout of a packed structure: every field placed right after the one before, and
// one map row per scalar field or array element, in declaration order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "field_definition.h"

// The longest row name the 48-byte name cell holds with its terminating NUL.
inline constexpr std::size_t FIELD_LAYOUT_MAX_NAME = 47;
// The protocol reports a table's row count in 16 bits.
inline constexpr std::size_t FIELD_LAYOUT_MAX_ROWS = 0xFFFF;

struct FieldMapRow {
  std::string Name;
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
};

struct PlacedField {
  const FieldDefinition* Field = nullptr;
  std::uint64_t Offset = 0;
};

struct StructLayout {
  std::vector<PlacedField> Fields;
  std::vector<FieldMapRow> Rows;
  std::uint64_t Size = 0;
};

// Throws DefinitionError when a pinned offset or the stated size does not hold, a row name
// does not fit its cell, or the table would have more rows than the protocol can count.
StructLayout FieldLayoutCompute(const StructDefinition& def);
