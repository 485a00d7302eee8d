// EFI_LOAD_OPTION as UEFI lays out a Boot#### variable: Attributes (32 bits),
// FilePathListLength (16 bits), the NUL-terminated UTF-16 Description, FilePathListLength
// bytes of device paths, then optional data to the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tool {

inline constexpr std::uint32_t LOAD_OPTION_ACTIVE = 0x00000001;

struct LoadOption {
  std::uint32_t attributes = 0;
  std::u16string description;
  std::vector<std::uint8_t> filePathList;
  std::vector<std::uint8_t> optionalData;
};

struct LoadOptionParse {
  std::optional<LoadOption> option;
  std::string error;  // why the bytes are not a load option, with the offset
};

LoadOptionParse LoadOptionParseBytes(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> LoadOptionBytes(const LoadOption& option);

}  // namespace tool
