// The defaults file the tool offers through the firmware volume when no --defaults is
// given: small but real, so that a new flash file boots into a usable store.
#pragma once

#include <cstdint>
#include <vector>

namespace tool {

// A store image holding "StdDefaults" (NVRAM_DEFAULTS_GUID), whose data is the store image
// of the default variables: "Timeout", "Lang", "PlatformLang", "BootOrder" and "Boot0000"
// of EFI_GLOBAL_VARIABLE, and the five setup variables "Setup", "CpuSetup", "MeSetup",
// "SaSetup" and "PchSetup" at the sizes of their structures.
std::vector<std::uint8_t> BuiltinDefaultsFile();

}  // namespace tool
