// The tool's own writer of bare store images (records from the first byte, the GUID table
// at the end), for files the tool makes from scratch such as defaults files. It takes the
// format's constants from the store library but lays the bytes out itself and calls none of
// the driver's code, so what it writes is a second opinion on the format rather than an echo
// of the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/efi_guid.h"

namespace tool {

struct StoreVariable {
  std::u16string name;
  EFI_GUID guid{};
  std::uint32_t attributes = 0;
  std::vector<std::uint8_t> data;
};

class StoreImageWriter {
 public:
  // Erased bytes left between the last record and the GUID table: the free-space scan stops
  // on them, and the next GUID slot reads as unused.
  static constexpr std::size_t ERASED_GAP = 16;

  // Appends one live head record. The name is stored as 8-bit characters when every unit is
  // below 0x100, the GUID by its table index (inline once the table holds 256 entries).
  // Only NV, BS, RT and HR can be recorded in a head record without an extended area; a
  // variable asking for anything else, or one too large for a record, is refused (false and
  // a reason) and nothing is added.
  bool Add(const StoreVariable& variable, std::string* error);
  bool Add(const std::u16string& name, const EFI_GUID& guid, std::uint32_t attributes,
           const std::vector<std::uint8_t>& data, std::string* error) {
    return Add(StoreVariable{name, guid, attributes, data}, error);
  }

  // The image: the records, ERASED_GAP bytes of 0xFF, then the GUID table.
  std::vector<std::uint8_t> Image() const;
  std::size_t Records() const { return count_; }

 private:
  std::vector<std::uint8_t> records_;
  std::vector<EFI_GUID> guids_;
  std::size_t count_ = 0;
};

}  // namespace tool
