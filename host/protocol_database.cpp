#include "host/protocol_database.h"

#include <algorithm>

namespace host {

ProtocolDatabase::ProtocolDatabase(std::uint64_t handleBase) : handle_base_(handleBase) {}

EFI_HANDLE ProtocolDatabase::NewHandle() {
  EFI_HANDLE handle = reinterpret_cast<EFI_HANDLE>(static_cast<std::uintptr_t>(handle_base_ + ++handles_made_));
  handles_.push_back(handle);
  return handle;
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE handle) const {
  return std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                     void* interface) {
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  if (*handle != nullptr) {
    if (!IsHandle(*handle)) {
      return EFI_INVALID_PARAMETER;
    }
    void* existing = nullptr;
    if (HandleProtocol(*handle, protocol, &existing) == EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    *handle = NewHandle();
  }
  const ProtocolEntry entry{*handle, *protocol, interface};
  entries_.push_back(entry);
  Notify(entry);
  return EFI_SUCCESS;
}

// The list of registrations is read by index, so a notification that registers or installs
// in turn neither invalidates the walk nor sees its own new registration fire.
void ProtocolDatabase::Notify(const ProtocolEntry& entry) {
  const std::size_t count = registrations_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Registration& registration = registrations_[i];
    if (!registration.active || !GuidEqual(&registration.protocol, &entry.protocol)) {
      continue;
    }
    registration.unseen.push_back(entry.interface);
    auto fired = std::find_if(fired_.begin(), fired_.end(),
                              [&](const auto& f) { return GuidEqual(&f.first, &entry.protocol); });
    if (fired == fired_.end()) {
      fired_.emplace_back(entry.protocol, 1);
    } else {
      ++fired->second;
    }
    registration.function(&entry.protocol, entry.interface, entry.handle);
  }
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID* protocol, void* registration, void** interface) {
  if (interface == nullptr || (protocol == nullptr && registration == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *interface = nullptr;
  if (registration != nullptr) {
    Registration* found = FindRegistration(registration);
    if (found == nullptr || found->unseen.empty()) {
      return EFI_NOT_FOUND;
    }
    *interface = found->unseen.front();
    found->unseen.pop_front();
    return EFI_SUCCESS;
  }
  for (const ProtocolEntry& entry : entries_) {
    if (GuidEqual(&entry.protocol, protocol)) {
      *interface = entry.interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) const {
  if (handle == nullptr || protocol == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const ProtocolEntry& entry : entries_) {
    if (entry.handle == handle && GuidEqual(&entry.protocol, protocol)) {
      *interface = entry.interface;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS ProtocolDatabase::RegisterNotify(const EFI_GUID* protocol, EFI_SMM_NOTIFY_FN function,
                                            void** registration) {
  if (protocol == nullptr || registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (function == nullptr) {
    Registration* found = FindRegistration(*registration);
    if (found == nullptr || !GuidEqual(&found->protocol, protocol)) {
      return EFI_NOT_FOUND;
    }
    found->active = false;
    return EFI_SUCCESS;
  }
  Registration& added = registrations_.emplace_back();
  added.protocol = *protocol;
  added.function = function;
  *registration = &added;
  return EFI_SUCCESS;
}

ProtocolDatabase::Registration* ProtocolDatabase::FindRegistration(const void* key) {
  for (Registration& registration : registrations_) {
    if (&registration == key && registration.active) {
      return &registration;
    }
  }
  return nullptr;
}

std::vector<EFI_HANDLE> ProtocolDatabase::Handles() const { return handles_; }

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID& protocol) const {
  std::vector<EFI_HANDLE> with;
  for (const ProtocolEntry& entry : entries_) {
    if (GuidEqual(&entry.protocol, &protocol)) {
      with.push_back(entry.handle);
    }
  }
  return with;
}

void* ProtocolDatabase::Find(const EFI_GUID& protocol) const {
  for (const ProtocolEntry& entry : entries_) {
    if (GuidEqual(&entry.protocol, &protocol)) {
      return entry.interface;
    }
  }
  return nullptr;
}

std::size_t ProtocolDatabase::NotificationsFired(const EFI_GUID& protocol) const {
  for (const auto& [guid, count] : fired_) {
    if (GuidEqual(&guid, &protocol)) {
      return count;
    }
  }
  return 0;
}

std::size_t ProtocolDatabase::Registrations(const EFI_GUID& protocol) const {
  return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(), [&](const auto& r) {
    return r.active && GuidEqual(&r.protocol, &protocol);
  }));
}

}  // namespace host
