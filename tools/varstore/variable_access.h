// The four variable services as a command calls them, through the interface --via names:
// the communication buffer, EFI_SMM_VARIABLE_PROTOCOL, the protocol under
// NVRAM_SMM_COMM_GUID or the patched runtime-services table. Every way answers the same
// questions, so a command is written once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/platform.h"
#include "tools/varstore/global_options.h"
#include "tools/varstore/variable_name.h"

namespace tool {

struct VariableRead {
  EFI_STATUS status = EFI_SUCCESS;
  std::uint32_t attributes = 0;
  std::vector<std::uint8_t> data;
};

struct VariableInfo {
  EFI_STATUS status = EFI_SUCCESS;
  std::uint64_t maximumStorage = 0;
  std::uint64_t remainingStorage = 0;
  std::uint64_t maximumVariableSize = 0;
};

class VariableAccess {
 public:
  virtual ~VariableAccess() = default;

  // The whole value: asks for the size first, then reads with room for exactly that.
  virtual VariableRead Get(const VariableName& variable) = 0;
  // Replaces `current` by the variable after it (an empty name starts the walk); growing
  // the name room as the service asks. EFI_NOT_FOUND after the last one.
  virtual EFI_STATUS GetNextName(VariableName& current) = 0;
  virtual EFI_STATUS Set(const VariableName& variable, std::uint32_t attributes,
                         std::span<const std::uint8_t> data) = 0;
  virtual VariableInfo Query(std::uint32_t attributes) = 0;
};

// Every variable's name as GetNextVariableName walks them; nothing, with the status, when the
// walk fails before its end.
std::optional<std::vector<VariableName>> VariableNamesList(VariableAccess& variables, EFI_STATUS* failed);

// The access for `via` on the machine as it is booted now; after a reboot ask again.
// An interface the drivers did not publish answers EFI_NOT_READY to every call.
std::unique_ptr<VariableAccess> VariableAccessFor(Via via, host::Platform& platform);

}  // namespace tool
