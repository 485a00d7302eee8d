// The UEFI boot services the host provides, over the boot-services handle database and the
// boot-services pool: LocateProtocol, HandleProtocol, LocateHandleBuffer (AllHandles and
// ByProtocol; the list comes from the pool and the caller gives it back with FreePool),
// AllocatePool and FreePool. The other members stay null.
#pragma once

#include "platform/boot_services.h"

namespace host {

class BootServices {
 public:
  BootServices();
  BootServices(const BootServices&) = delete;
  BootServices& operator=(const BootServices&) = delete;

  EFI_BOOT_SERVICES* Table() { return &table_; }

 private:
  EFI_BOOT_SERVICES table_{};
};

}  // namespace host
