/*
 * Boots the simulated machine and offers two views of its variables. Write and Read call the
 * protocol that the constructor locates after the boot, as a client of the driver would. Stored
 * asks InternalGetVariable on the global gVarStore directly, so a case can set what a read answers
 * against what the store holds.
 */
#include "tests/unit/vendor/vendor_rig.h"

#include <gtest/gtest.h>

#include "platform/guids.h"
#include "setupmap/setup_map_entry.h"
#include "varstore/driver_state.h"
#include "varstore/services/get_variable.h"
#include "varstore/startup/var_store_entry.h"

namespace vendortest {
namespace {

host::PlatformConfig Config(std::optional<host::SettingsProviderConfig> settings) {
  host::PlatformConfig config;
  config.area_size = 0x20000;
  config.settings_provider = std::move(settings);
  return config;
}

}  // namespace

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  // The sum wraps at 256: seed 0xFE gives 0xFE, 0x05, 0x0C. As 7 is odd, no value recurs within
  // 256 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

host::Setting Answer(std::uint64_t id, Bytes value) {
  host::Setting s;
  s.id = id;
  s.value = std::move(value);
  return s;
}

VendorRig::VendorRig(std::optional<host::SettingsProviderConfig> settings) : machine_(Config(std::move(settings))) {
  const host::BootResult boot = machine_.Boot({VarStoreSmmEntry, SetupMapSmmEntry});
  EXPECT_TRUE(boot.Succeeded());
  protocol_ =
      static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(machine_.LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID));
  EXPECT_NE(protocol_, nullptr);
}

EFI_STATUS VendorRig::Write(const std::u16string& name, const EFI_GUID& guid, const Bytes& data, UINT32 attributes) {
  return protocol_->SmmSetVariable(name.c_str(), &guid, attributes, data.size(),
                                   data.empty() ? nullptr : data.data());
}

ReadResult VendorRig::Read(const std::u16string& name, const EFI_GUID& guid, UINTN room) {
  // Bytes the call leaves alone stay 0xEE, and the buffer is returned untrimmed, so a case can
  // check past the returned size.
  std::vector<std::uint8_t> buffer(room, 0xEE);
  ReadResult result;
  result.size = room;
  result.attributes = ATTRIBUTES_UNTOUCHED;
  result.status = protocol_->SmmGetVariable(name.c_str(), &guid, &result.attributes, &result.size,
                                            room == 0 ? nullptr : buffer.data());
  result.data = std::move(buffer);
  return result;
}

std::optional<Bytes> VendorRig::Stored(const std::u16string& name, const EFI_GUID& guid) {
  UINTN size = 0;
  // A null buffer of size 0 asks only for the length: success means an empty value, and
  // EFI_BUFFER_TOO_SMALL leaves the needed length in size.
  const EFI_STATUS sized = InternalGetVariable(&gVarStore.Services, name.c_str(), &guid, nullptr, &size, nullptr);
  if (sized == EFI_SUCCESS) return Bytes{};
  if (sized != EFI_BUFFER_TOO_SMALL) return std::nullopt;
  Bytes data(size);
  if (InternalGetVariable(&gVarStore.Services, name.c_str(), &guid, nullptr, &size, data.data()) != EFI_SUCCESS)
    return std::nullopt;
  return data;
}

}  // namespace vendortest
