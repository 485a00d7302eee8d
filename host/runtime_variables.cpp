#include "host/runtime_variables.h"

#include <algorithm>

#include "host/platform.h"
#include "host/table_header.h"

namespace host {
namespace {

EFI_STATUS EFIAPI GetVariableRoute(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                   UINTN* DataSize, void* Data) {
  return PlatformRoute(
      [&](Platform& p) { return p.Variables().Get(VariableName, VendorGuid, Attributes, DataSize, Data); });
}

EFI_STATUS EFIAPI SetVariableRoute(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                   UINTN DataSize, const void* Data) {
  return PlatformRoute(
      [&](Platform& p) { return p.Variables().Set(VariableName, VendorGuid, Attributes, DataSize, Data); });
}

EFI_STATUS EFIAPI GetNextVariableNameUnsupported(UINTN*, CHAR16*, EFI_GUID*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI QueryVariableInfoUnsupported(UINT32, UINT64*, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI ConvertPointerRoute(UINTN, void** Address) {
  Platform* platform = Platform::Current();
  if (platform != nullptr) {
    platform->Variables().CountConvertPointer();
  }
  return Address == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

}  // namespace

RuntimeVariables::RuntimeVariables() {
  table_.Hdr = TableHeader(EFI_RUNTIME_SERVICES_SIGNATURE, UEFI_TABLE_REVISION, sizeof(EFI_RUNTIME_SERVICES));
  table_.ConvertPointer = &ConvertPointerRoute;
  table_.GetVariable = &GetVariableRoute;
  table_.GetNextVariableName = &GetNextVariableNameUnsupported;
  table_.SetVariable = &SetVariableRoute;
  table_.QueryVariableInfo = &QueryVariableInfoUnsupported;
}

std::vector<RuntimeVariable>::iterator RuntimeVariables::Lookup(std::u16string_view name, const EFI_GUID& guid) {
  return std::find_if(variables_.begin(), variables_.end(),
                      [&](const RuntimeVariable& v) { return v.name == name && GuidEqual(&v.guid, &guid); });
}

std::optional<RuntimeVariable> RuntimeVariables::Find(std::u16string_view name, const EFI_GUID& guid) const {
  for (const RuntimeVariable& variable : variables_) {
    if (variable.name == name && GuidEqual(&variable.guid, &guid)) {
      return variable;
    }
  }
  return std::nullopt;
}

EFI_STATUS RuntimeVariables::Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                 void* data) {
  RuntimeVariableCall call{RuntimeVariableOp::Get, name ? std::u16string(name) : u"", guid ? *guid : EFI_GUID{},
                           size ? *size : 0, EFI_SUCCESS};
  call.status = GetValue(name, guid, attributes, size, data);
  calls_.push_back(call);
  return call.status;
}

EFI_STATUS RuntimeVariables::GetValue(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                      void* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto found = Lookup(name, *guid);
  if (found == variables_.end()) {
    return EFI_NOT_FOUND;
  }
  if (*size < found->data.size()) {
    *size = found->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !found->data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  std::copy(found->data.begin(), found->data.end(), static_cast<std::uint8_t*>(data));
  *size = found->data.size();
  if (attributes != nullptr) {
    *attributes = found->attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeVariables::Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                                 const void* data) {
  RuntimeVariableCall call{RuntimeVariableOp::Set, name ? std::u16string(name) : u"", guid ? *guid : EFI_GUID{}, size,
                           EFI_SUCCESS};
  call.status = SetValue(name, guid, attributes, size, data);
  calls_.push_back(call);
  return call.status;
}

EFI_STATUS RuntimeVariables::SetValue(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                                      const void* data) {
  if (name == nullptr || name[0] == u'\0' || guid == nullptr || (size != 0 && data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  auto found = Lookup(name, *guid);
  if (size == 0 || attributes == 0) {
    if (found == variables_.end()) {
      return EFI_NOT_FOUND;
    }
    variables_.erase(found);
    return EFI_SUCCESS;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  RuntimeVariable value{name, *guid, attributes, std::vector<std::uint8_t>(bytes, bytes + size)};
  if (found == variables_.end()) {
    variables_.push_back(std::move(value));
  } else {
    *found = std::move(value);
  }
  return EFI_SUCCESS;
}

}  // namespace host
