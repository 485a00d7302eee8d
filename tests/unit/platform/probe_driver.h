// A small SMM driver for the platform tests: its entry finds the SMM services table the way
// a real driver does (EFI_SMM_BASE2_PROTOCOL through the boot services), then does what the
// test asked of it and records what it saw.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/image_entry_point.h"
#include "platform/smm_system_table.h"

namespace probe {

inline constexpr EFI_GUID PROBE_HANDLER_GUID = {
    0x6B1F0C2E, 0x5D47, 0x4A93, {0x8E, 0x21, 0x4C, 0x7A, 0x90, 0x13, 0xDE, 0x55}};
inline constexpr EFI_GUID PROBE_PROTOCOL_GUID = {
    0x0E9A3D61, 0x72B4, 0x4C18, {0xA6, 0x3F, 0x11, 0x58, 0xC2, 0x9D, 0x04, 0x7B}};

struct ProbeNotification {
  EFI_GUID protocol{};
  void* interface = nullptr;
  EFI_HANDLE handle = nullptr;
};

struct ProbeState {
  // What the entry does.
  bool register_handler = true;
  bool notify_ready_to_lock = true;
  UINTN pool_bytes_kept = 0;  // one pool block the driver keeps for its lifetime

  // What it saw.
  EFI_HANDLE image = nullptr;
  EFI_SYSTEM_TABLE* system_table = nullptr;
  EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
  void* kept_pool = nullptr;
  std::vector<ProbeNotification> notifications;
  std::uint64_t smi_calls = 0;
  UINTN last_smi_size = 0;
};

// Plain driver state, as the drivers keep theirs; the entry starts it over.
extern ProbeState gProbe;

// Registers the SMI handler under PROBE_HANDLER_GUID (which adds 1 to the buffer's first
// byte and answers EFI_SUCCESS), the ready-to-lock notification, and installs
// PROBE_PROTOCOL_GUID on a new handle.
EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Resets the recorded state but keeps the test's wishes.
void ProbeReset();

}  // namespace probe
