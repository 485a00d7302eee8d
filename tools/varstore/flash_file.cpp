#include "tools/varstore/flash_file.h"

#include <fstream>
#include <system_error>

#include "host/nor_flash.h"
#include "platform/little_endian.h"
#include "varstore/store/store_area.h"

namespace tool {
namespace {

// The volume header up to its signature: what it says about its own length, and how it is
// recognised.
constexpr std::size_t VOLUME_PROBE_SIZE = STORE_AREA_OFFSET_SIGNATURE + sizeof(UINT32);

std::string Hex(std::uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

bool ReadAt(std::ifstream& in, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
  return static_cast<bool>(in);
}

// An area whose header claims another length than the layout gives it.
std::optional<std::string> AreaDisagrees(std::ifstream& in, const FlashLayout& layout, std::uint64_t offset) {
  std::uint8_t probe[VOLUME_PROBE_SIZE];
  if (!ReadAt(in, offset, probe, sizeof probe)) return "cannot read " + layout.file.string();
  if (LoadLe32(probe + STORE_AREA_OFFSET_SIGNATURE) != STORE_AREA_FV_SIGNATURE) return std::nullopt;
  const std::uint64_t claimed = LoadLe64(probe + STORE_AREA_OFFSET_FV_LENGTH);
  if (claimed == layout.areaSize) return std::nullopt;
  return layout.file.string() + ": the area at " + Hex(offset) + " is " + Hex(claimed) + " bytes long, not " +
         Hex(layout.areaSize) + (layout.backup ? "" : " (a file with a backup area needs --backup)");
}

bool ValidAreaSize(std::uint64_t size) {
  return size != 0 && size % host::NorFlash::BLOCK_SIZE == 0 && size <= UINT32_MAX;
}

}  // namespace

std::optional<FlashLayout> FlashLayoutResolve(const GlobalOptions& options, std::string* error) {
  FlashLayout layout;
  layout.file = options.flash;
  layout.backup = options.backup;
  std::error_code ec;
  const auto status = std::filesystem::status(layout.file, ec);
  layout.exists = std::filesystem::exists(status);
  if (!layout.exists) {
    layout.areaSize = options.areaSize.value_or(DEFAULT_AREA_SIZE);
    if (!ValidAreaSize(layout.areaSize)) {
      *error = "--area-size must be a non-zero multiple of 4 KiB, not " + Hex(layout.areaSize);
      return std::nullopt;
    }
    return layout;
  }
  std::ifstream in(layout.file, std::ios::binary);
  if (!std::filesystem::is_regular_file(status) || !in) {
    *error = "cannot read flash file " + layout.file.string();
    return std::nullopt;
  }
  const std::uint64_t size = std::filesystem::file_size(layout.file, ec);
  if (ec) {
    *error = "cannot read flash file " + layout.file.string();
    return std::nullopt;
  }
  const std::uint64_t areas = layout.backup ? 2 : 1;
  const std::uint64_t areaSize = size / areas;
  if (size % areas != 0 || !ValidAreaSize(areaSize) || (options.areaSize && *options.areaSize != areaSize)) {
    *error = layout.file.string() + " holds " + Hex(size) + " bytes, which is not " +
             (layout.backup ? "two areas" : "one area") +
             (options.areaSize ? " of " + Hex(*options.areaSize) + " bytes" : " of whole 4 KiB blocks");
    return std::nullopt;
  }
  layout.areaSize = static_cast<std::uint32_t>(areaSize);
  for (std::uint64_t area = 0; area < areas; ++area) {
    if (auto problem = AreaDisagrees(in, layout, area * areaSize)) {
      *error = *problem;
      return std::nullopt;
    }
  }
  return layout;
}

}  // namespace tool
