// A handle database: handles carrying protocol interfaces under GUIDs, in install order,
// and the notifications registered for protocols that are installed later.
//
// The platform keeps two: the SMM one behind the SMM services table and the boot-services
// one behind LocateProtocol and HandleProtocol. A notification runs inside Install, right
// after the interface is in place, as the SMM core runs them; registering never fires for
// what is already installed. Handles are opaque values that are never dereferenced; each
// database numbers its own from a base, so handles of different databases or boots differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/smm_system_table.h"

namespace host {

struct ProtocolEntry {
  EFI_HANDLE handle = nullptr;
  EFI_GUID protocol{};
  void* interface = nullptr;
};

class ProtocolDatabase {
 public:
  explicit ProtocolDatabase(std::uint64_t handleBase);

  // *handle null: a new handle. A handle this database did not make, a protocol the handle
  // already carries or an interface type other than native: EFI_INVALID_PARAMETER.
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type, void* interface);
  // Registration null: the first interface installed under the GUID. Otherwise the next
  // interface installed since the registration that this call has not yet returned.
  EFI_STATUS Locate(const EFI_GUID* protocol, void* registration, void** interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) const;
  // Function null unhooks the registration in *registration.
  EFI_STATUS RegisterNotify(const EFI_GUID* protocol, EFI_SMM_NOTIFY_FN function, void** registration);

  EFI_HANDLE NewHandle();
  bool IsHandle(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> Handles() const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  void* Find(const EFI_GUID& protocol) const;
  std::vector<ProtocolEntry> Entries() const { return entries_; }
  // Notification calls made so far for the GUID.
  std::size_t NotificationsFired(const EFI_GUID& protocol) const;
  std::size_t Registrations(const EFI_GUID& protocol) const;

 private:
  struct Registration {
    EFI_GUID protocol{};
    EFI_SMM_NOTIFY_FN function = nullptr;
    std::deque<void*> unseen;  // interfaces installed since, for Locate by registration
    bool active = true;
  };

  Registration* FindRegistration(const void* key);
  void Notify(const ProtocolEntry& entry);

  std::uint64_t handle_base_ = 0;
  std::uint64_t handles_made_ = 0;
  std::vector<EFI_HANDLE> handles_;
  std::vector<ProtocolEntry> entries_;
  std::deque<Registration> registrations_;  // stable addresses: the key is the element's address
  std::vector<std::pair<EFI_GUID, std::size_t>> fired_;
};

}  // namespace host
