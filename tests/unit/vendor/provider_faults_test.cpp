// A provider whose table or answers cannot be used is treated as no provider: nothing of it
// reaches the caller's buffer and nothing is called through a missing function.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/guids.h"
#include "varstore/vendor/setup_override.h"

namespace {

constexpr std::size_t STORED_SIZE = 0xD20;

EFI_STATUS StoredSetup(const CHAR16*, const EFI_GUID*, UINT32* attributes, UINTN* dataSize, void* data) {
  if (*dataSize < STORED_SIZE) {
    *dataSize = STORED_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset(data, 0x33, STORED_SIZE);
  *dataSize = STORED_SIZE;
  if (attributes != nullptr) *attributes = 0x07;
  return EFI_SUCCESS;
}

// Claims every setting with the right size but hands over no address.
EFI_STATUS EFIAPI NoAddress(const SETUP_OVERRIDE_ENTRY* entry, void** address, UINTN* size) {
  *address = nullptr;
  *size = entry->Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NeverCalledSet(const SETUP_OVERRIDE_ENTRY*, const void*, UINTN) {
  ADD_FAILURE() << "SetSetting called through a provider that cannot be used";
  return EFI_SUCCESS;
}

TEST(ProviderFaults, AnUnusableProviderLeavesTheStoredBytes) {
  const SETTINGS_PROVIDER noAddress = {NoAddress, NeverCalledSet};
  const SETTINGS_PROVIDER noGetSetting = {nullptr, NeverCalledSet};
  const struct {
    const char* what;
    const SETTINGS_PROVIDER* provider;
  } cases[] = {{"a value without an address", &noAddress}, {"a table without GetSetting", &noGetSetting}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const VendorHookContext context{StoredSetup, c.provider};
    std::vector<std::uint8_t> buffer(STORED_SIZE + 4, 0xEE);
    UINTN size = buffer.size();
    UINT32 attributes = 0;
    EXPECT_EQ(SetupOverrideGet(context, u"Setup", &SETUP_VARIABLE_GUID, &attributes, &size, buffer.data()),
              EFI_UNSUPPORTED);
    EXPECT_EQ(size, buffer.size()) << "the ordinary read gets the caller's room back";
  }
  const std::vector<std::uint8_t> data(STORED_SIZE, 0x44);
  SetupOverrideSetPost(VendorHookContext{StoredSetup, &noGetSetting}, u"Setup", &SETUP_VARIABLE_GUID, 0x07,
                       data.size(), data.data(), EFI_SUCCESS);
}

}  // namespace
