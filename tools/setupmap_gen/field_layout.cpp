/*
 * Places the fields of a definition one after another without padding and expands each into its
 * map rows, throwing at the first rule that fails. A running offset drives it: the pin is checked
 * against it before the field is placed, and its final value is the structure's size. For "1 A"
 * and "4 B 3", A lies at 0, B[0] to B[2] at 1, 5 and 9, and the size is 13.
 */
#include "field_layout.h"

namespace {

std::string Where(const StructDefinition& def, const FieldDefinition& field) {
  return def.Path + ":" + std::to_string(field.Line) + ": ";
}

std::string RowName(const FieldDefinition& field, std::uint32_t index) {
  if (field.Count == 0) {
    return field.Name;
  }
  return field.Name + "[" + std::to_string(index) + "]";
}

void LayoutCheckPin(const StructDefinition& def, const FieldDefinition& field, std::uint64_t offset) {
  if (field.PinnedOffset && *field.PinnedOffset != offset) {
    throw DefinitionError(Where(def, field) + "field \"" + field.Name + "\" lies at offset " +
                          std::to_string(offset) + ", the definition pins it at " +
                          std::to_string(*field.PinnedOffset));
  }
}

void LayoutAddRows(const StructDefinition& def, const FieldDefinition& field, std::uint64_t offset,
                   StructLayout& layout) {
  std::uint32_t elements = field.Count == 0 ? 1 : field.Count;
  for (std::uint32_t i = 0; i < elements; ++i) {
    FieldMapRow row{RowName(field, i), offset + std::uint64_t{i} * field.Width, field.Width};
    // The index counts towards the limit: a 43-character name fits up to [99] with 47 characters
    // and is refused at [100].
    if (row.Name.size() > FIELD_LAYOUT_MAX_NAME) {
      throw DefinitionError(Where(def, field) + "row name \"" + row.Name + "\" has " +
                            std::to_string(row.Name.size()) + " characters; at most " +
                            std::to_string(FIELD_LAYOUT_MAX_NAME) + " fit");
    }
    layout.Rows.push_back(std::move(row));
  }
  if (layout.Rows.size() > FIELD_LAYOUT_MAX_ROWS) {
    throw DefinitionError(Where(def, field) + "structure " + def.TypeName + " needs more than " +
                          std::to_string(FIELD_LAYOUT_MAX_ROWS) + " rows");
  }
}

}  // namespace

StructLayout FieldLayoutCompute(const StructDefinition& def) {
  StructLayout layout;
  std::uint64_t offset = 0;
  for (const FieldDefinition& field : def.Fields) {
    LayoutCheckPin(def, field, offset);
    // The layout points into def.Fields, so the definition must outlive it with that vector
    // unchanged. Moving the definition keeps the elements in place; a copied layout still points
    // at the original's fields.
    layout.Fields.push_back({&field, offset});
    LayoutAddRows(def, field, offset, layout);
    offset += std::uint64_t{field.Width} * (field.Count == 0 ? 1 : field.Count);
  }
  layout.Size = offset;
  if (def.Size && *def.Size != layout.Size) {
    throw DefinitionError(def.Path + ": structure " + def.TypeName + " is " + std::to_string(layout.Size) +
                          " bytes, the definition states " + std::to_string(*def.Size));
  }
  return layout;
}
