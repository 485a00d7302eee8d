/*
 * Turns packed UEFI device path bytes into text and builds a few nodes in the same binary layout.
 * DevicePathToText walks the nodes by their length fields, checks each length against the bytes
 * left, and only then hands the node to NodeText. NodeText answers with an empty string for a node
 * it has no form for, and the walk then prints that node as a generic Path(...). The builders all
 * start from Node, which writes the header and leaves the payload zeroed.
 */
#include "tools/varstore/device_path_text.h"

#include <cstdio>
#include <cstring>

#include "platform/little_endian.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// A node starts with a type byte, a subtype byte and a 16-bit little-endian length. That length
// counts these 4 bytes too.
constexpr std::size_t NODE_HEADER = 4;
constexpr std::uint8_t TYPE_HARDWARE = 0x01;
constexpr std::uint8_t TYPE_ACPI = 0x02;
constexpr std::uint8_t TYPE_MESSAGING = 0x03;
constexpr std::uint8_t TYPE_MEDIA = 0x04;
constexpr std::uint8_t TYPE_END = 0x7F;
constexpr std::uint8_t END_INSTANCE = 0x01;
constexpr std::uint8_t END_ENTIRE = 0xFF;

constexpr std::uint8_t HW_PCI = 0x01;
constexpr std::uint8_t HW_VENDOR = 0x04;
constexpr std::uint8_t ACPI_HID = 0x01;
constexpr std::uint8_t MSG_SCSI = 0x02;
constexpr std::uint8_t MSG_USB = 0x05;
constexpr std::uint8_t MSG_VENDOR = 0x0A;
constexpr std::uint8_t MSG_MAC = 0x0B;
constexpr std::uint8_t MSG_IPV4 = 0x0C;
constexpr std::uint8_t MSG_IPV6 = 0x0D;
constexpr std::uint8_t MSG_SATA = 0x12;
constexpr std::uint8_t MSG_NVME = 0x17;
constexpr std::uint8_t MSG_URI = 0x18;
constexpr std::uint8_t MEDIA_HARD_DRIVE = 0x01;
constexpr std::uint8_t MEDIA_CDROM = 0x02;
constexpr std::uint8_t MEDIA_VENDOR = 0x03;
constexpr std::uint8_t MEDIA_FILE_PATH = 0x04;
constexpr std::uint8_t MEDIA_FV_FILE = 0x06;
constexpr std::uint8_t MEDIA_FV = 0x07;

// The whole node: header 4, partition number 4, start 8, size 8, signature 16, partition format 1
// and signature type 1 make 42 bytes.
constexpr std::size_t HARD_DRIVE_SIZE = 42;
constexpr std::uint8_t PARTITION_MBR = 0x01;
constexpr std::uint8_t PARTITION_GPT = 0x02;
constexpr std::uint8_t SIGNATURE_MBR = 0x01;
constexpr std::uint8_t SIGNATURE_GUID = 0x02;

// EISA IDs of the ACPI nodes that have a text form of their own.
constexpr std::uint32_t PNP_PCI_ROOT = 0x0A0341D0;
constexpr std::uint32_t PNP_PCIE_ROOT = 0x0A0841D0;
// The low half of a compressed EISA ID holds the three vendor letters, here PNP; the high half
// holds the product number.
constexpr std::uint32_t EISA_PNP = 0x41D0;

std::string Hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string Dec(std::uint64_t v) { return std::to_string(v); }

std::string Ipv4(const std::uint8_t* p) { return Dec(p[0]) + "." + Dec(p[1]) + "." + Dec(p[2]) + "." + Dec(p[3]); }

// Prints all eight big-endian groups without leading zeros but never shortens a run of zero
// groups, so the loopback address comes out as 0:0:0:0:0:0:0:1.
std::string Ipv6(const std::uint8_t* p) {
  std::string s;
  char buf[8];
  for (int i = 0; i < 16; i += 2) {
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(p[i] << 8 | p[i + 1]));
    s += (i ? ":" : "") + std::string(buf);
  }
  return s;
}

std::string Protocol(std::uint16_t p) {
  if (p == 6) return "TCP";
  if (p == 17) return "UDP";
  return Dec(p);
}

std::string Raw(const std::uint8_t* p, std::size_t n) { return HexLower(p, n); }

// `length` is that of the whole node. The GUID must be there in full, so anything under 20 bytes
// gives an empty string and falls back to Path(...). Bytes after the GUID are added as hex, and
// with exactly 20 the comma is left out too.
std::string Vendor(const char* name, const std::uint8_t* node, std::size_t length) {
  if (length < NODE_HEADER + 16) return "";
  std::string s = std::string(name) + "(" + GuidToText(node + NODE_HEADER);
  if (length > NODE_HEADER + 16) s += "," + Raw(node + NODE_HEADER + 16, length - NODE_HEADER - 16);
  return s + ")";
}

// For example 0x050141D0 has the PNP half 0x41D0 and becomes PNP0501; an ID of another vendor is
// shown as a plain hex number.
std::string EisaText(std::uint32_t id) {
  if ((id & 0xFFFF) != EISA_PNP) return Hex(id);
  char buf[16];
  std::snprintf(buf, sizeof buf, "PNP%04X", id >> 16);
  return buf;
}

// The text of one node; empty when the node is too short for the fields its form shows.
std::string NodeText(const std::uint8_t* n, std::size_t length) {
  const std::uint8_t type = n[0];
  const std::uint8_t sub = n[1];
  const std::uint8_t* d = n + NODE_HEADER;
  // DevicePathToText has already refused lengths below 4; without that check this unsigned
  // subtraction would wrap to a huge size.
  const std::size_t size = length - NODE_HEADER;
  switch (type) {
    case TYPE_HARDWARE:
      // The function is stored before the device but the text puts the device first: payload bytes
      // 00 1F give Pci(0x1f,0x0).
      if (sub == HW_PCI && size == 2) return "Pci(" + Hex(d[1]) + "," + Hex(d[0]) + ")";
      if (sub == HW_VENDOR) return Vendor("VenHw", n, length);
      break;
    case TYPE_ACPI:
      if (sub == ACPI_HID && size == 8) {
        const std::uint32_t hid = LoadLe32(d);
        const std::uint32_t uid = LoadLe32(d + 4);
        if (hid == PNP_PCI_ROOT) return "PciRoot(" + Hex(uid) + ")";
        if (hid == PNP_PCIE_ROOT) return "PcieRoot(" + Hex(uid) + ")";
        return "Acpi(" + EisaText(hid) + "," + Hex(uid) + ")";
      }
      break;
    case TYPE_MESSAGING:
      if (sub == MSG_SCSI && size == 4) return "Scsi(" + Hex(LoadLe16(d)) + "," + Hex(LoadLe16(d + 2)) + ")";
      if (sub == MSG_USB && size == 2) return "Usb(" + Hex(d[0]) + "," + Hex(d[1]) + ")";
      if (sub == MSG_VENDOR) return Vendor("VenMsg", n, length);
      if (sub == MSG_MAC && size == 33) {
        // The address field is always 32 bytes wide, padded after the address. Interface types 0
        // and 1 use 6 of them; for other types the full field is shown.
        const std::size_t macLength = d[32] <= 1 ? 6 : 32;
        return "MAC(" + Raw(d, macLength) + "," + Hex(d[32]) + ")";
      }
      // The payload is local address, remote address, two 16-bit ports, protocol at 12 and the
      // static flag at 14. The text puts the remote address first and leaves the ports out.
      // Gateway and subnet mask, at 15 and 19, are shown only when the payload reaches 23 bytes,
      // so a shorter node is still readable.
      if (sub == MSG_IPV4 && size >= 15) {
        std::string s = "IPv4(" + Ipv4(d + 4) + "," + Protocol(LoadLe16(d + 12)) + "," +
                        (d[14] != 0 ? "Static" : "DHCP") + "," + Ipv4(d);
        if (size >= 23) s += "," + Ipv4(d + 15) + "," + Ipv4(d + 19);
        return s + ")";
      }
      // Same order as IPv4 with 16-byte addresses: remote at 16, protocol at 36, address origin at
      // 38. Prefix length and gateway need a payload of 56 bytes. An origin above 2 is printed as
      // a number, which also keeps the table lookup in range.
      if (sub == MSG_IPV6 && size >= 39) {
        static const char* const ORIGIN[] = {"Static", "StatelessAutoConfigure", "StatefulAutoConfigure"};
        const std::string origin = d[38] < 3 ? ORIGIN[d[38]] : Dec(d[38]);
        std::string s = "IPv6(" + Ipv6(d + 16) + "," + Protocol(LoadLe16(d + 36)) + "," + origin + "," + Ipv6(d);
        if (size >= 56) s += "," + Dec(d[39]) + "," + Ipv6(d + 40);
        return s + ")";
      }
      if (sub == MSG_SATA && size == 6) {
        return "Sata(" + Hex(LoadLe16(d)) + "," + Hex(LoadLe16(d + 2)) + "," + Hex(LoadLe16(d + 4)) + ")";
      }
      if (sub == MSG_NVME && size == 12) {
        std::string eui;
        for (int i = 0; i < 8; ++i) eui += (i ? "-" : "") + Raw(d + 4 + i, 1);
        return "NVMe(" + Hex(LoadLe32(d)) + "," + eui + ")";
      }
      if (sub == MSG_URI) return "Uri(" + std::string(d, d + size) + ")";
      break;
    case TYPE_MEDIA:
      if (sub == MEDIA_HARD_DRIVE && length == HARD_DRIVE_SIZE) {
        const std::string part = Dec(LoadLe32(d));
        const std::string extent = Hex(LoadLe64(d + 4)) + "," + Hex(LoadLe64(d + 12));
        // Offsets in `d` are 4 less than in the whole node, so d[36] and d[37] are the bytes
        // DevicePathHardDrive writes at n[40] and n[41]. Both must agree before the signature is
        // read as a GUID or as a 32-bit MBR number.
        if (d[36] == PARTITION_GPT && d[37] == SIGNATURE_GUID)
          return "HD(" + part + ",GPT," + GuidToText(d + 20) + "," + extent + ")";
        if (d[36] == PARTITION_MBR && d[37] == SIGNATURE_MBR) {
          char sig[16];
          std::snprintf(sig, sizeof sig, "0x%08x", LoadLe32(d + 20));
          return "HD(" + part + ",MBR," + sig + "," + extent + ")";
        }
        // Any other pair of format and signature type shows the format as a number and 0 in place
        // of the signature.
        return "HD(" + part + "," + Dec(d[36]) + ",0," + extent + ")";
      }
      if (sub == MEDIA_CDROM && size == 20)
        return "CDROM(" + Hex(LoadLe32(d)) + "," + Hex(LoadLe64(d + 4)) + "," + Hex(LoadLe64(d + 12)) + ")";
      if (sub == MEDIA_VENDOR) return Vendor("VenMedia", n, length);
      if (sub == MEDIA_FILE_PATH) return Utf16ToDisplay(Utf16FromBytes(d, size));
      if (sub == MEDIA_FV_FILE && size == 16) return "FvFile(" + GuidToText(d) + ")";
      if (sub == MEDIA_FV && size == 16) return "Fv(" + GuidToText(d) + ")";
      break;
    default:
      break;
  }
  return "";
}

// `size` is the size of the whole node and must be at least 4, since the header is written without
// a check.
std::vector<std::uint8_t> Node(std::uint8_t type, std::uint8_t sub, std::size_t size) {
  std::vector<std::uint8_t> n(size, 0);
  n[0] = type;
  n[1] = sub;
  StoreLe16(n.data() + 2, static_cast<std::uint16_t>(size));
  return n;
}

}  // namespace

DevicePathText DevicePathToText(const std::vector<std::uint8_t>& bytes) {
  DevicePathText out;
  std::size_t at = 0;
  bool startOfInstance = true;
  while (at < bytes.size()) {
    if (bytes.size() - at < NODE_HEADER) {
      out.error = "offset " + Dec(at) + ": a device path node needs 4 bytes";
      return out;
    }
    const std::uint8_t* n = bytes.data() + at;
    const std::size_t length = LoadLe16(n + 2);
    // A length below 4 could not cover its own header, and a length of 0 would keep the loop on
    // the same node forever. The upper bound keeps NodeText inside the buffer.
    if (length < NODE_HEADER || length > bytes.size() - at) {
      out.error = "offset " + Dec(at) + ": node length " + Dec(length) + " does not fit";
      return out;
    }
    // `at` moves on before the node is decoded, which lets the `continue` below skip nothing; `n`
    // still points to the current node.
    at += length;
    // The entire-path end node finishes the walk, so bytes behind it are neither shown nor
    // reported.
    if (n[0] == TYPE_END && n[1] == END_ENTIRE) return out;
    if (n[0] == TYPE_END && n[1] == END_INSTANCE) {
      out.text += ",";
      startOfInstance = true;
      continue;
    }
    std::string text = NodeText(n, length);
    if (text.empty()) {
      text = "Path(" + Dec(n[0]) + "," + Dec(n[1]) + "," + Raw(n + NODE_HEADER, length - NODE_HEADER) + ")";
    }
    out.text += (startOfInstance ? "" : "/") + text;
    startOfInstance = false;
  }
  // Running out of bytes is an error even when every node was well formed, and so is empty input.
  // The text gathered so far is kept next to the error.
  out.error = "offset " + Dec(at) + ": the device path has no end node";
  return out;
}

std::vector<std::uint8_t> DevicePathHardDrive(std::uint32_t partition, std::uint64_t start, std::uint64_t size,
                                              const EFI_GUID& signature) {
  std::vector<std::uint8_t> n = Node(TYPE_MEDIA, MEDIA_HARD_DRIVE, HARD_DRIVE_SIZE);
  StoreLe32(n.data() + 4, partition);
  StoreLe64(n.data() + 8, start);
  StoreLe64(n.data() + 16, size);
  std::memcpy(n.data() + 24, &signature, sizeof signature);
  n[40] = PARTITION_GPT;
  n[41] = SIGNATURE_GUID;
  return n;
}

std::vector<std::uint8_t> DevicePathFile(const std::u16string& path) {
  // The extra unit is the terminating NUL, which Node has already zeroed. A path of 3 units gives
  // 4 + 2 * 4 = 12 bytes.
  std::vector<std::uint8_t> n = Node(TYPE_MEDIA, MEDIA_FILE_PATH, NODE_HEADER + 2 * (path.size() + 1));
  for (std::size_t i = 0; i < path.size(); ++i) StoreLe16(n.data() + NODE_HEADER + 2 * i, path[i]);
  return n;
}

std::vector<std::uint8_t> DevicePathEnd() { return Node(TYPE_END, END_ENTIRE, NODE_HEADER); }

}  // namespace tool
