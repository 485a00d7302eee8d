// Device paths in the UEFI text form, for the nodes boot entries use: PCI, ACPI, USB, SATA,
// NVMe, SCSI, MAC, IPv4, IPv6, URI, hard drive (GPT or MBR), CD-ROM, file path, firmware
// volume files, and vendor-defined nodes with their data as raw hex. Any other node is
// shown as Path(type,subtype,hex). Also the few nodes `boot add` builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/efi_guid.h"

namespace tool {

struct DevicePathText {
  std::string text;   // instances separated by ",", nodes by "/"
  std::string error;  // set when the bytes are not a well-formed device path (with the offset)
};

DevicePathText DevicePathToText(const std::vector<std::uint8_t>& bytes);

// HD(N,GPT,GUID,start,size): a GPT partition.
std::vector<std::uint8_t> DevicePathHardDrive(std::uint32_t partition, std::uint64_t start, std::uint64_t size,
                                              const EFI_GUID& signature);
// File(PATH), with its NUL.
std::vector<std::uint8_t> DevicePathFile(const std::u16string& path);
std::vector<std::uint8_t> DevicePathEnd();

}  // namespace tool
