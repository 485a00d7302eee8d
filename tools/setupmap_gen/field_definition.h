// The definition of one packed setup structure, as read from its .fields file: the fields
// in declaration order, each with its width, name, array length and, where other code
// relies on it, the offset it must start at.
//
// File format, one item a line; '#' starts a comment:
//   struct TYPE_NAME          the C++ name of the structure (first item)
//   size BYTES                optional: the size the structure must have
//   WIDTH NAME [COUNT] [@OFFSET]
//                             a field of WIDTH bytes (1, 2, 4 or 8); with COUNT an array of
//                             that many elements; @OFFSET pins its start (decimal or 0x)
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A definition the generator refuses; the message names the file and line.
class DefinitionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FieldDefinition {
  unsigned Width = 0;
  std::string Name;
  std::uint32_t Count = 0;  // 0: a scalar field; otherwise the array length
  std::optional<std::uint64_t> PinnedOffset;
  int Line = 0;
};

struct StructDefinition {
  std::string Path;
  std::string TypeName;
  std::optional<std::uint64_t> Size;
  std::vector<FieldDefinition> Fields;
};

StructDefinition FieldDefinitionParse(const std::string& path, std::istream& in);

bool FieldDefinitionIsIdentifier(const std::string& text);
