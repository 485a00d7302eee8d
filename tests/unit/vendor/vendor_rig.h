// The machine the vendor-rule tests run on: both drivers booted on the host platform, the
// variables a case needs written through EFI_SMM_VARIABLE_PROTOCOL, and the host's settings
// provider configured per case. Reads keep every buffer at exactly the size they state, so
// the sanitizer build catches a copy past one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/platform.h"
#include "platform/smm_variable_protocol.h"

namespace vendortest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr UINT32 NV_BS_RT = 0x07;
inline constexpr UINT32 NV_BS = 0x03;
inline constexpr std::size_t SETUP_SIZE = 3356;
inline constexpr std::size_t SA_SETUP_SIZE = 1434;

// `size` bytes that differ from their neighbours, so a misplaced copy shows.
Bytes Pattern(std::size_t size, std::uint8_t seed);

struct ReadResult {
  EFI_STATUS status = EFI_SUCCESS;
  UINTN size = 0;
  Bytes data;  // the whole buffer after the call
  UINT32 attributes = 0;
};

inline constexpr UINT32 ATTRIBUTES_UNTOUCHED = 0xA5A5A5A5;

class VendorRig {
 public:
  // Boots with the provider installed before the entries when `settings` is given.
  explicit VendorRig(std::optional<host::SettingsProviderConfig> settings = std::nullopt);

  EFI_STATUS Write(const std::u16string& name, const EFI_GUID& guid, const Bytes& data, UINT32 attributes = NV_BS_RT);
  // GetVariable through the SMM variable protocol with a buffer of `room` bytes (Data null
  // when 0), attributes asked for.
  ReadResult Read(const std::u16string& name, const EFI_GUID& guid, UINTN room);
  // The stored value, read past the hooks; nothing when it is not stored.
  std::optional<Bytes> Stored(const std::u16string& name, const EFI_GUID& guid);

  host::Platform& Machine() { return machine_; }
  host::SettingsProvider& Provider() { return machine_.Settings(); }

 private:
  const EFI_SMM_VARIABLE_PROTOCOL* protocol_ = nullptr;
  host::Platform machine_;
};

host::Setting Answer(std::uint64_t id, Bytes value);

}  // namespace vendortest
