/*
 * Asks the platform's SMM protocol for one setup field map and copies its rows into owned strings
 * and numbers. A failed fetch shows in the status and leaves the rows empty. The lookup and size
 * helpers work on the copied rows alone.
 */
#include "tools/varstore/setup_field_map.h"

#include <algorithm>

#include "platform/guids.h"
#include "setupmap/setup_field_map_protocol.h"

namespace tool {

SetupFieldMap SetupFieldMapFetch(host::Platform& platform, std::uint8_t index) {
  SetupFieldMap map;
  const auto* protocol =
      static_cast<const SetupFieldMapProtocol*>(platform.LocateSmmProtocol(SETUP_FIELD_MAP_PROTOCOL_GUID));
  if (protocol == nullptr || protocol->GetSetupFieldMap == nullptr) {
    map.status = EFI_NOT_FOUND;
    return map;
  }
  // An index the driver does not know leaves both outputs as they were.
  UINT16 count = 0;
  const SetupFieldMapRow* table = nullptr;
  map.status = protocol->GetSetupFieldMap(index, &count, &table);
  map.present = table != nullptr;
  if (EfiError(map.status) || table == nullptr) return map;
  for (UINT16 i = 0; i < count; ++i) {
    const SetupFieldMapRow& row = table[i];
    // A name that fills the whole array has no NUL; the search then ends at the array's end and
    // every character is kept.
    const auto* end = std::find(row.Name, row.Name + SETUP_FIELD_MAP_NAME_SIZE, '\0');
    map.rows.push_back({std::string(row.Name, end), row.Offset, row.Size});
  }
  return map;
}

const SetupField* SetupFieldFind(const std::vector<SetupField>& rows, const std::string& name) {
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const SetupField& f) { return f.name == name; });
  return it == rows.end() ? nullptr : &*it;
}

// Reads the last row alone, so the rows must be in ascending offset order: a last row at offset 16
// of size 2 gives 18.
std::uint64_t SetupFieldMapStructureSize(const std::vector<SetupField>& rows) {
  return rows.empty() ? 0 : rows.back().offset + rows.back().size;
}

}  // namespace tool
