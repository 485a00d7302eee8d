/*
 * Fills a UEFI boot services table with plain functions that forward to the current platform's
 * pool and protocol database. The table's C function pointers carry no object, so the routes go
 * through PlatformRoute to reach the platform at call time. Handle lists are assembled here:
 * LocateHandles queries the database, then copies the result into a pool block that passes to the
 * caller.
 */
#include "host/boot_services.h"

#include <algorithm>
#include <vector>

#include "host/platform.h"
#include "host/table_header.h"

namespace host {
namespace {

EFI_STATUS EFIAPI AllocatePoolRoute(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer) {
  return PlatformRoute([&](Platform& p) { return p.BootMemory().Allocate(PoolType, Size, Buffer); });
}

EFI_STATUS EFIAPI FreePoolRoute(void* Buffer) {
  return PlatformRoute([&](Platform& p) { return p.BootMemory().Free(Buffer); });
}

EFI_STATUS EFIAPI HandleProtocolRoute(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface) {
  return PlatformRoute([&](Platform& p) { return p.BootProtocols().HandleProtocol(Handle, Protocol, Interface); });
}

EFI_STATUS EFIAPI LocateProtocolRoute(const EFI_GUID* Protocol, void* Registration, void** Interface) {
  // Boot services hand out no registrations here, so a key can only be a caller's mistake.
  return PlatformRoute([&](Platform& p) {
    return Registration != nullptr ? EFI_INVALID_PARAMETER : p.BootProtocols().Locate(Protocol, nullptr, Interface);
  });
}

EFI_STATUS LocateHandles(Platform& p, EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, UINTN* NoHandles,
                         EFI_HANDLE** Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> handles;
  if (SearchType == AllHandles) {
    handles = p.BootProtocols().Handles();
  } else if (SearchType == ByProtocol && Protocol != nullptr) {
    // The GUID is dereferenced here, so ByProtocol with a null Protocol has to fall through to the
    // invalid-parameter branch, where the other search types end too.
    handles = p.BootProtocols().HandlesWith(*Protocol);
  } else {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  // The outputs are already cleared, so after this return or a failed allocation the caller sees a
  // count of 0 and a null list, not stale values.
  if (handles.empty()) {
    return EFI_NOT_FOUND;
  }
  void* list = nullptr;
  // Any pool failure, a hook's own status included, becomes EFI_OUT_OF_RESOURCES. With 8-byte
  // handles, three of them ask for 24 bytes.
  if (p.BootMemory().Allocate(EfiBootServicesData, handles.size() * sizeof(EFI_HANDLE), &list) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = static_cast<EFI_HANDLE*>(list);
  std::copy(handles.begin(), handles.end(), *Buffer);
  *NoHandles = handles.size();
  return EFI_SUCCESS;
}

// The search key stays unnamed because neither supported search type uses it.
EFI_STATUS EFIAPI LocateHandleBufferRoute(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, void*,
                                          UINTN* NoHandles, EFI_HANDLE** Buffer) {
  return PlatformRoute([&](Platform& p) { return LocateHandles(p, SearchType, Protocol, NoHandles, Buffer); });
}

}  // namespace

BootServices::BootServices() {
  table_.Hdr = TableHeader(EFI_BOOT_SERVICES_SIGNATURE, UEFI_TABLE_REVISION, sizeof(EFI_BOOT_SERVICES));
  table_.AllocatePool = &AllocatePoolRoute;
  table_.FreePool = &FreePoolRoute;
  table_.HandleProtocol = &HandleProtocolRoute;
  table_.LocateHandleBuffer = &LocateHandleBufferRoute;
  table_.LocateProtocol = &LocateProtocolRoute;
}

}  // namespace host
