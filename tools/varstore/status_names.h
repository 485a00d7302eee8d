// Status names as the tool prints them: EFI_NOT_FOUND, EFI_WRITE_PROTECTED, ...
#pragma once

#include <optional>
#include <string>

#include "platform/efi_status.h"

namespace tool {

// The standard name of a status; an unnamed value as its hexadecimal number (0x...).
std::string StatusName(EFI_STATUS status);
std::optional<EFI_STATUS> StatusFromName(const std::string& name);

}  // namespace tool
