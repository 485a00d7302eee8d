// A firmware volume as boot services see it: a handle carrying
// EFI_FIRMWARE_VOLUME2_PROTOCOL whose ReadSection serves the raw sections of the files it
// holds. The platform's volumes hold at most the defaults file (NVRAM_DEFAULTS_FILE_GUID).
//
// ReadSection with *Buffer null allocates the section from the boot-services pool, which the
// caller gives back with FreePool; with a buffer it copies at most *BufferSize bytes and
// answers EFI_WARN_BUFFER_TOO_SMALL when the section is longer. *BufferSize is the section's
// size on return either way. A missing file, section type or instance is EFI_NOT_FOUND.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/firmware_volume2.h"

namespace host {

class BootPool;

struct FirmwareVolumeRead {
  EFI_GUID file{};
  EFI_SECTION_TYPE section_type = 0;
  UINTN instance = 0;
  bool allocated = false;
  EFI_STATUS status = EFI_SUCCESS;
};

class FirmwareVolume {
 public:
  FirmwareVolume();
  FirmwareVolume(const FirmwareVolume&) = delete;
  FirmwareVolume& operator=(const FirmwareVolume&) = delete;

  // Adds a file whose one raw section holds `raw`.
  void AddRawFile(const EFI_GUID& file, std::vector<std::uint8_t> raw);

  EFI_FIRMWARE_VOLUME2_PROTOCOL* Protocol() { return &protocol_; }
  EFI_STATUS ReadSection(BootPool& pool, const EFI_GUID* file, EFI_SECTION_TYPE type, UINTN instance, void** buffer,
                         UINTN* size, UINT32* authentication);
  const std::vector<FirmwareVolumeRead>& Reads() const { return reads_; }

 private:
  struct GuidLess {
    bool operator()(const EFI_GUID& a, const EFI_GUID& b) const;
  };

  EFI_STATUS Serve(BootPool& pool, const EFI_GUID* file, EFI_SECTION_TYPE type, UINTN instance, void** buffer,
                   UINTN* size, UINT32* authentication);

  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol_{};
  std::map<EFI_GUID, std::vector<std::uint8_t>, GuidLess> raw_files_;
  std::vector<FirmwareVolumeRead> reads_;
};

}  // namespace host
