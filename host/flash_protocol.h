// The platform's flash-access protocol in front of the host's NOR flash part.
//
// The protocol's functions are plain EFIAPI functions with no instance argument, as the
// driver expects them, so they reach the flash through one host-side pointer to the
// current FlashProtocol: the host owns one machine at a time. Constructing a FlashProtocol
// makes it the current one (the newest wins); destroying the current one leaves no
// current instance, and every call then answers EFI_NOT_READY. The protocol and interface
// tables themselves are static, so a pointer a driver kept from an earlier machine never
// dangles: it reaches whichever machine is current, or none.
#pragma once

#include "host/nor_flash.h"
#include "platform/efi_status.h"
#include "platform/flash_protocol.h"

namespace host {

class FlashProtocol {
 public:
  explicit FlashProtocol(NorFlash& flash);
  ~FlashProtocol();
  FlashProtocol(const FlashProtocol&) = delete;
  FlashProtocol& operator=(const FlashProtocol&) = delete;

  // What the platform installs under NVRAM_FLASH_PROTOCOL_GUID.
  NVRAM_FLASH_PROTOCOL* Protocol() const;
  NVRAM_FLASH_INTERFACE* Interface() const;
  NorFlash& Flash() { return flash_; }

  // Makes GetInterface answer `status` and store `interface`-or-null, for the start-up paths
  // that must give up when the protocol hands out no interface.
  void SetGetInterfaceAnswer(EFI_STATUS status, bool storeNull);
  std::uint64_t GetInterfaceCalls() const { return get_interface_calls_; }
  std::uint64_t ReservedCalls() const { return reserved_calls_; }

  bool IsCurrent() const;

 private:
  friend struct FlashProtocolRoutes;

  NorFlash& flash_;
  EFI_STATUS get_interface_status_ = EFI_SUCCESS;
  bool store_null_ = false;
  std::uint64_t get_interface_calls_ = 0;
  std::uint64_t reserved_calls_ = 0;
};

}  // namespace host
