// The UEFI runtime services outside SMM, as the host provides them: GetVariable and
// SetVariable over the few variables that live outside the SMM store (the boot-time driver's
// "NvramMailBox" handoff), and ConvertPointer, which leaves every pointer as it is since the
// host never switches to a virtual map. The other variable slots answer EFI_UNSUPPORTED.
//
// The rules are the UEFI ones that matter to a caller: a size too small gives
// EFI_BUFFER_TOO_SMALL with the size needed; SetVariable with size 0 or attributes 0 deletes
// (EFI_NOT_FOUND when there is nothing to delete); names compare exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/runtime_services.h"

namespace host {

struct RuntimeVariable {
  std::u16string name;
  EFI_GUID guid{};
  UINT32 attributes = 0;
  std::vector<std::uint8_t> data;
};

enum class RuntimeVariableOp : std::uint8_t { Get, Set };

struct RuntimeVariableCall {
  RuntimeVariableOp op = RuntimeVariableOp::Get;
  std::u16string name;
  EFI_GUID guid{};
  UINTN size = 0;  // the size asked for (Get) or given (Set)
  EFI_STATUS status = EFI_SUCCESS;
};

class RuntimeVariables {
 public:
  RuntimeVariables();
  RuntimeVariables(const RuntimeVariables&) = delete;
  RuntimeVariables& operator=(const RuntimeVariables&) = delete;

  EFI_RUNTIME_SERVICES* Table() { return &table_; }

  EFI_STATUS Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, void* data);
  EFI_STATUS Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const void* data);

  std::optional<RuntimeVariable> Find(std::u16string_view name, const EFI_GUID& guid) const;
  const std::vector<RuntimeVariable>& Variables() const { return variables_; }
  const std::vector<RuntimeVariableCall>& Calls() const { return calls_; }
  std::uint64_t ConvertPointerCalls() const { return convert_pointer_calls_; }
  void CountConvertPointer() { ++convert_pointer_calls_; }

 private:
  std::vector<RuntimeVariable>::iterator Lookup(std::u16string_view name, const EFI_GUID& guid);
  EFI_STATUS GetValue(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, void* data);
  EFI_STATUS SetValue(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const void* data);

  EFI_RUNTIME_SERVICES table_{};
  std::vector<RuntimeVariable> variables_;
  std::vector<RuntimeVariableCall> calls_;
  std::uint64_t convert_pointer_calls_ = 0;
};

}  // namespace host
