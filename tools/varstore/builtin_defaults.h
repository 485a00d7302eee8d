// The defaults file the tool offers through the firmware volume when no --defaults is
// given: small but real, so that a new flash file boots into a usable store.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/efi_guid.h"

namespace tool {

// Vendor GUID of the setup variables (the one the setup-override rules name for "Setup").
inline constexpr EFI_GUID SETUP_VARIABLE_GUID = {0xEC87D643, 0xEBA4, 0x4BB5,
                                                 {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr EFI_GUID SA_SETUP_VARIABLE_GUID = {0x72C5E28C, 0x7783, 0x43A1,
                                                    {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}};

// A store image holding "StdDefaults" (NVRAM_DEFAULTS_GUID), whose data is the store image
// of the default variables: "Timeout", "Lang", "PlatformLang", "BootOrder" and "Boot0000"
// of EFI_GLOBAL_VARIABLE, and the five setup variables "Setup", "CpuSetup", "MeSetup",
// "SaSetup" and "PchSetup" at the sizes of their structures.
std::vector<std::uint8_t> BuiltinDefaultsFile();

}  // namespace tool
