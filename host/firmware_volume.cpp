/*
 * Serves raw file sections from memory through a firmware-volume protocol and logs the reads. The
 * route asks the current platform which volume the protocol pointer belongs to, then ReadSection
 * records the request around Serve, which does the lookup and the copying.
 */
#include "host/firmware_volume.h"

#include <algorithm>
#include <cstring>

#include "host/boot_pool.h"
#include "host/platform.h"

namespace host {
namespace {

EFI_STATUS EFIAPI ReadSectionRoute(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                   EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void** Buffer,
                                   UINTN* BufferSize, UINT32* AuthenticationStatus) {
  Platform* platform = Platform::Current();
  FirmwareVolume* volume = platform == nullptr ? nullptr : platform->VolumeOf(This);
  // A missing platform and an unknown This end the same way.
  if (volume == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return volume->ReadSection(platform->BootMemory(), NameGuid, SectionType, SectionInstance, Buffer, BufferSize,
                             AuthenticationStatus);
}

}  // namespace

bool FirmwareVolume::GuidLess::operator()(const EFI_GUID& a, const EFI_GUID& b) const {
  // Orders GUIDs by their raw bytes, not by their printed form; the map needs no more than a
  // consistent order.
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) < 0;
}

FirmwareVolume::FirmwareVolume() { protocol_.ReadSection = &ReadSectionRoute; }

void FirmwareVolume::AddRawFile(const EFI_GUID& file, std::vector<std::uint8_t> raw) {
  raw_files_[file] = std::move(raw);
}

EFI_STATUS FirmwareVolume::ReadSection(BootPool& pool, const EFI_GUID* file, EFI_SECTION_TYPE type, UINTN instance,
                                       void** buffer, UINTN* size, UINT32* authentication) {
  FirmwareVolumeRead read;
  if (file != nullptr) {
    read.file = *file;
  }
  read.section_type = type;
  read.instance = instance;
  // Taken before Serve, which fills *buffer when it allocates. It notes that an allocation was
  // asked for, so it is true even if the read then fails.
  read.allocated = buffer != nullptr && *buffer == nullptr;
  read.status = Serve(pool, file, type, instance, buffer, size, authentication);
  reads_.push_back(read);
  return read.status;
}

EFI_STATUS FirmwareVolume::Serve(BootPool& pool, const EFI_GUID* file, EFI_SECTION_TYPE type, UINTN instance,
                                 void** buffer, UINTN* size, UINT32* authentication) {
  if (file == nullptr || buffer == nullptr || size == nullptr || authentication == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto found = raw_files_.find(*file);
  if (found == raw_files_.end() || type != EFI_SECTION_RAW || instance != 0) {
    return EFI_NOT_FOUND;
  }
  const std::vector<std::uint8_t>& raw = found->second;
  *authentication = 0;
  if (*buffer == nullptr) {
    // An empty section still yields a non-null buffer, since the pool gives zero-byte blocks an
    // address. Any pool failure is reported as EFI_OUT_OF_RESOURCES.
    EFI_STATUS status = pool.Allocate(EfiBootServicesData, raw.size(), buffer);
    if (status != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::copy(raw.begin(), raw.end(), static_cast<std::uint8_t*>(*buffer));
    *size = raw.size();
    return EFI_SUCCESS;
  }
  // *size is the capacity on entry and the section length on return, so truncation is worked out
  // before it is overwritten. A 100-byte section with *size 40 copies 40 bytes, sets *size to 100
  // and returns the warning.
  const std::size_t copied = std::min<std::size_t>(*size, raw.size());
  std::copy_n(raw.begin(), copied, static_cast<std::uint8_t*>(*buffer));
  const bool truncated = copied < raw.size();
  *size = raw.size();
  return truncated ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

}  // namespace host
