#include "varstore/vendor/setup_override.h"

#include "platform/memory.h"
#include "platform/variable_attributes.h"
#include "varstore/vendor/setup_override_table.h"

namespace {

// A table with a function missing is treated as no provider at all.
bool ProviderUsable(const SETTINGS_PROVIDER* provider) {
  return provider != nullptr && provider->GetSetting != nullptr && provider->SetSetting != nullptr;
}

bool EntryNames(const SETUP_OVERRIDE_ENTRY& entry, const CHAR16* name, const EFI_GUID* guid) {
  return VendorIsVariable(name, guid, entry.Name, &entry.VendorGuid);
}

// Written so that no sum can wrap.
bool FieldWithin(const SETUP_OVERRIDE_ENTRY& entry, UINTN dataSize) {
  return entry.Size <= dataSize && entry.Offset <= dataSize - entry.Size;
}

// Only a write whose data is the variable's whole new value says what each setting now
// holds: an append carries the added bytes only, a time-based or count-based write carries a
// descriptor before its payload, and a delete holds no value at all.
bool DataIsWholeValue(UINT32 attributes, UINTN dataSize) {
  constexpr UINT32 NOT_THE_VALUE = EFI_VARIABLE_APPEND_WRITE | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                   EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  return dataSize != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0 && (attributes & NOT_THE_VALUE) == 0;
}

template <typename Visit>
void SetupOverrideForEach(const CHAR16* name, const EFI_GUID* guid, const Visit& visit) {
  for (const SETUP_OVERRIDE_ENTRY& entry : SetupOverrideTable) {
    if (entry.Name == nullptr) return;
    if (EntryNames(entry, name, guid) && !visit(entry)) return;
  }
}

}  // namespace

EFI_STATUS SetupOverrideGet(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid,
                            UINT32* attributes, UINTN* dataSize, void* data) {
  const SETTINGS_PROVIDER* provider = context.Provider;
  if (!ProviderUsable(provider)) return EFI_UNSUPPORTED;
  // The stored read rewrites *dataSize, to the size needed when it fails. The ordinary read
  // that answers instead must see the caller's room, or it would copy a value too large for
  // the buffer into it.
  const UINTN room = *dataSize;
  bool read = false;
  bool applied = false;
  SetupOverrideForEach(name, guid, [&](const SETUP_OVERRIDE_ENTRY& entry) {
    if (!read) {
      // The ordinary read runs next and reports the failure.
      if (EfiError(context.Read(name, guid, attributes, dataSize, data))) return false;
      read = true;
    }
    void* value = nullptr;
    UINTN size = 0;
    if (EfiError(provider->GetSetting(&entry, &value, &size))) return true;
    // A provider that claims a value but gives no address has none to lay over.
    if (value == nullptr || size != entry.Size || !FieldWithin(entry, *dataSize)) return true;
    MemCopy(static_cast<UINT8*>(data) + entry.Offset, value, size);
    applied = true;
    return true;
  });
  if (applied) return EFI_SUCCESS;
  *dataSize = room;
  return EFI_UNSUPPORTED;
}

EFI_STATUS SetupOverrideSetPost(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid,
                                UINT32 attributes, UINTN dataSize, const void* data, EFI_STATUS status) {
  const SETTINGS_PROVIDER* provider = context.Provider;
  if (EfiError(status) || !ProviderUsable(provider) || !DataIsWholeValue(attributes, dataSize)) {
    return EFI_UNSUPPORTED;
  }
  SetupOverrideForEach(name, guid, [&](const SETUP_OVERRIDE_ENTRY& entry) {
    if (!FieldWithin(entry, dataSize)) return true;
    if (provider->SetSetting(&entry, static_cast<const UINT8*>(data) + entry.Offset, entry.Size) ==
        EFI_WRITE_PROTECTED) {
      void* value = nullptr;
      UINTN size = 0;
      provider->GetSetting(&entry, &value, &size);
    }
    return true;
  });
  return EFI_UNSUPPORTED;
}
