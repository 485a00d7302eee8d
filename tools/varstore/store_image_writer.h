// The tool's own writer of bare store images (records from the first byte, the GUID table
// at the end), for files the tool makes from scratch such as defaults files. It takes the
// format's constants from the store library but lays the bytes out itself and calls none of
// the driver's code, so what it writes is a second opinion on the format rather than an echo
// of the driver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/efi_guid.h"

namespace tool {

// What the store keeps beside a time-based authenticated variable: the time stamp as
// seconds since 1970 and the digest of the key that signed it.
struct StoreAuth {
  std::uint64_t count = 0;
  std::array<std::uint8_t, 32> keyHash{};
};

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
  bool Add(const StoreVariable& variable, std::string* error) { return AddRecord(variable, nullptr, error); }
  // A time-based authenticated variable: its head record carries the extended area with
  // the time stamp and key digest, and AT may be recorded beside NV, BS, RT and HR.
  bool Add(const StoreVariable& variable, const StoreAuth& auth, std::string* error) {
    return AddRecord(variable, &auth, error);
  }
  bool Add(const std::u16string& name, const EFI_GUID& guid, std::uint32_t attributes,
           const std::vector<std::uint8_t>& data, std::string* error) {
    return Add(StoreVariable{name, guid, attributes, data}, error);
  }

  // The image: the records, ERASED_GAP bytes of 0xFF, then the GUID table.
  std::vector<std::uint8_t> Image() const;
  // The same laid into `size` bytes: records from the first byte, the GUID table at the
  // end, erased bytes between. Empty when they do not fit with ERASED_GAP between them.
  std::vector<std::uint8_t> Image(std::size_t size) const;
  std::size_t Records() const { return count_; }

 private:
  bool AddRecord(const StoreVariable& variable, const StoreAuth* auth, std::string* error);

  std::vector<std::uint8_t> records_;
  std::vector<EFI_GUID> guids_;
  std::size_t count_ = 0;
};

}  // namespace tool
