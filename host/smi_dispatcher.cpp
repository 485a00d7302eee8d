/*
 * Keeps a list of handler registrations and runs those whose type matches a request. Register
 * appends an entry and hands out a generated handle, Unregister removes by that handle, and Manage
 * works from a copy of the matching entries, so a handler can change the list without disturbing
 * the loop that called it. Matches is the one rule for both dispatching and counting: a null type
 * selects only entries without a type.
 */
#include "host/smi_dispatcher.h"

#include <algorithm>
#include <utility>

namespace host {

SmiDispatcher::SmiDispatcher(std::uint64_t handleBase) : handle_base_(handleBase) {}

bool SmiDispatcher::Matches(const SmiRegistration& registration, const EFI_GUID* type) {
  if (type == nullptr) {
    return !registration.type.has_value();
  }
  return registration.type.has_value() && GuidEqual(&*registration.type, type);
}

EFI_STATUS SmiDispatcher::Register(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_GUID* type, EFI_HANDLE* dispatch) {
  if (handler == nullptr || dispatch == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SmiRegistration registration;
  registration.handler = handler;
  if (type != nullptr) {
    registration.type = *type;
  }
  // The counter is raised first and never lowered, so a handle is not handed out again after
  // Unregister. A base of 0x1000 gives 0x1001, then 0x1002.
  registration.dispatch = reinterpret_cast<EFI_HANDLE>(static_cast<std::uintptr_t>(handle_base_ + ++handles_made_));
  registrations_.push_back(registration);
  *dispatch = registration.dispatch;
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::Unregister(EFI_HANDLE dispatch) {
  auto found = std::find_if(registrations_.begin(), registrations_.end(),
                            [&](const SmiRegistration& r) { return r.dispatch == dispatch; });
  if (dispatch == nullptr || found == registrations_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  registrations_.erase(found);
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::Manage(const EFI_GUID* type, const void* context, void* buffer, UINTN* size) {
  ++dispatches_;
  std::vector<SmiRegistration> matching = std::move(spare_matching_);
  // The moved vector may still hold the previous dispatch's entries; clear drops them but keeps
  // the capacity.
  matching.clear();
  for (const SmiRegistration& registration : registrations_) {
    if (Matches(registration, type)) {
      matching.push_back(registration);
    }
  }
  EFI_STATUS last = EFI_SUCCESS;
  bool anySuccess = false;
  for (const SmiRegistration& registration : matching) {
    last = registration.handler(registration.dispatch, context, buffer, size);
    anySuccess = anySuccess || last == EFI_SUCCESS;
  }
  // Read before the move below, after which `matching` no longer tells whether a handler was
  // found.
  const bool none = matching.empty();
  spare_matching_ = std::move(matching);
  if (none) return EFI_NOT_FOUND;
  return anySuccess ? EFI_SUCCESS : last;
}

std::size_t SmiDispatcher::HandlerCount(const EFI_GUID& type) const {
  return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(),
                                                [&](const SmiRegistration& r) { return Matches(r, &type); }));
}

}  // namespace host
