// SMI handler registration and dispatch, as the SMM core does it: handlers are registered
// for a handler GUID (or as root handlers, with none) and SmiManage runs, in registration
// order, every handler of the GUID it is given.
//
// SmiManage answers EFI_NOT_FOUND when no handler is registered for the GUID, EFI_SUCCESS
// when at least one handler answered EFI_SUCCESS, and otherwise the last handler's answer.
// A handler that unregisters itself or registers another while it runs changes only later
// dispatches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/smm_system_table.h"

namespace host {

struct SmiRegistration {
  EFI_SMM_HANDLER_ENTRY_POINT2 handler = nullptr;
  std::optional<EFI_GUID> type;  // none: a root handler
  EFI_HANDLE dispatch = nullptr;
};

class SmiDispatcher {
 public:
  explicit SmiDispatcher(std::uint64_t handleBase);

  EFI_STATUS Register(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_GUID* type, EFI_HANDLE* dispatch);
  EFI_STATUS Unregister(EFI_HANDLE dispatch);
  EFI_STATUS Manage(const EFI_GUID* type, const void* context, void* buffer, UINTN* size);

  std::size_t HandlerCount(const EFI_GUID& type) const;
  const std::vector<SmiRegistration>& Registrations() const { return registrations_; }
  std::uint64_t Dispatches() const { return dispatches_; }

 private:
  static bool Matches(const SmiRegistration& registration, const EFI_GUID* type);

  std::uint64_t handle_base_ = 0;
  std::uint64_t handles_made_ = 0;
  std::vector<SmiRegistration> registrations_;
  // The storage of the last dispatch's copy of the matching registrations, kept so an SMI
  // costs no allocation of the host's own; a nested dispatch finds it taken and makes its own.
  std::vector<SmiRegistration> spare_matching_;
  std::uint64_t dispatches_ = 0;
};

}  // namespace host
