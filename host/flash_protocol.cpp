/*
 * Bridges the driver's instance-less function tables to a NorFlash object. A call enters through a
 * static table, lands in a FlashProtocolRoutes function, and is forwarded to the flash of
 * whichever FlashProtocol gCurrentFlashProtocol points at. The constructor and destructor maintain
 * that pointer, so the flash passed in must outlive the FlashProtocol that refers to it.
 */
#include "host/flash_protocol.h"

namespace host {
namespace {

// The one machine the host runs; the EFIAPI functions below carry no instance of their own.
FlashProtocol* gCurrentFlashProtocol = nullptr;

}  // namespace

struct FlashProtocolRoutes {
  static EFI_STATUS EFIAPI GetInterface(NVRAM_FLASH_INTERFACE** Interface) {
    FlashProtocol* current = gCurrentFlashProtocol;
    if (current == nullptr) {
      return EFI_NOT_READY;
    }
    // Counted before the argument check, so a call with a null Interface still shows up in the
    // count.
    ++current->get_interface_calls_;
    if (Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Interface = current->store_null_ ? nullptr : current->Interface();
    // Status and stored pointer are set independently, so a test can pair success with a null
    // interface, or an error with a valid one.
    return current->get_interface_status_;
  }

  static EFI_STATUS EFIAPI Read(UINTN Address, UINTN Size, void* Buffer) {
    return Route([&](NorFlash& flash) { return flash.Read(Address, Size, Buffer); });
  }

  static EFI_STATUS EFIAPI Erase(UINTN Address, UINTN Size) {
    return Route([&](NorFlash& flash) { return flash.Erase(Address, Size); });
  }

  static EFI_STATUS EFIAPI Write(UINTN Address, UINTN Size, const void* Buffer) {
    return Route([&](NorFlash& flash) { return flash.Program(Address, Size, Buffer); });
  }

  static EFI_STATUS EFIAPI Reserved() {
    // Only counted: the call does not reach the flash part, so it leaves no trace entry there and
    // no fault rule sees it.
    if (gCurrentFlashProtocol != nullptr) {
      ++gCurrentFlashProtocol->reserved_calls_;
    }
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI WriteEnable() {
    return Route([](NorFlash& flash) { return flash.EnableWrites(); });
  }

  static EFI_STATUS EFIAPI WriteDisable() {
    return Route([](NorFlash& flash) { return flash.DisableWrites(); });
  }

  template <typename Call>
  static EFI_STATUS Route(const Call& call) {
    FlashProtocol* current = gCurrentFlashProtocol;
    return current == nullptr ? EFI_NOT_READY : call(current->flash_);
  }
};

namespace {

// Constant-initialised and never written: the driver only ever sees them through pointers.
NVRAM_FLASH_PROTOCOL gFlashProtocolTable = {&FlashProtocolRoutes::GetInterface};
// Filled by position, so the order here must follow the member order of NVRAM_FLASH_INTERFACE.
NVRAM_FLASH_INTERFACE gFlashInterfaceTable = {
    &FlashProtocolRoutes::Read,     &FlashProtocolRoutes::Erase,       &FlashProtocolRoutes::Write,
    &FlashProtocolRoutes::Reserved, &FlashProtocolRoutes::WriteEnable, &FlashProtocolRoutes::WriteDisable,
};

}  // namespace

FlashProtocol::FlashProtocol(NorFlash& flash) : flash_(flash) { gCurrentFlashProtocol = this; }

NVRAM_FLASH_PROTOCOL* FlashProtocol::Protocol() const { return &gFlashProtocolTable; }

NVRAM_FLASH_INTERFACE* FlashProtocol::Interface() const { return &gFlashInterfaceTable; }

FlashProtocol::~FlashProtocol() {
  // An older instance must not disconnect a newer one: build A, then B, destroy A, and B stays
  // current. Destroying B first leaves none current, even though A is still alive.
  if (gCurrentFlashProtocol == this) {
    gCurrentFlashProtocol = nullptr;
  }
}

void FlashProtocol::SetGetInterfaceAnswer(EFI_STATUS status, bool storeNull) {
  get_interface_status_ = status;
  store_null_ = storeNull;
}

bool FlashProtocol::IsCurrent() const { return gCurrentFlashProtocol == this; }

}  // namespace host
