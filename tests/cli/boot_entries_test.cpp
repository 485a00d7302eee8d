// Boot entries as efibootmgr shows and changes them: load options and device paths built by
// hand from the UEFI layouts, malformed options shown as such, and the add, order, next,
// active, inactive and delete commands through the variable services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "tools/varstore/device_path_text.h"
#include "tools/varstore/load_option.h"
#include "tools/varstore/text.h"

namespace cli {
namespace {

using tool::Json;

// The parse result is dereferenced unchecked, so the text must be well-formed hex with two digits
// to a byte.
std::vector<std::uint8_t> Hex(const std::string& text) { return *tool::HexParse(text); }

// One node: Type, SubType, the 16-bit Length, then its bytes given in hex.
std::vector<std::uint8_t> Node(std::uint8_t type, std::uint8_t sub, const std::string& body) {
  // Length stays zero until the body is in, because it counts the four header bytes too: Node(3,
  // 5, "0100") gives 03 05 06 00 01 00.
  std::vector<std::uint8_t> n = {type, sub, 0, 0};
  const auto bytes = Hex(body);
  n.insert(n.end(), bytes.begin(), bytes.end());
  StoreLe16(n.data() + 2, static_cast<std::uint16_t>(n.size()));
  return n;
}

// Joins the nodes and closes them with the end-of-path node 7F FF 04 00. Tests that need a path
// without an end pass a bare Node instead.
std::vector<std::uint8_t> Path(std::vector<std::vector<std::uint8_t>> nodes) {
  std::vector<std::uint8_t> p;
  for (const auto& n : nodes) p.insert(p.end(), n.begin(), n.end());
  const std::vector<std::uint8_t> end = {0x7F, 0xFF, 4, 0};
  p.insert(p.end(), end.begin(), end.end());
  return p;
}

// Attributes, FilePathListLength, the UTF-16 description and its NUL, the paths, the data.
std::vector<std::uint8_t> LoadOption(std::uint32_t attributes, const std::string& description,
                                     const std::vector<std::uint8_t>& paths, const std::vector<std::uint8_t>& data) {
  // The fixed header is six bytes, the attributes at 0 and the path length at 4, so the
  // description starts at offset 6. "Disk" takes ten bytes with its NUL, which puts the paths at
  // offset 16.
  std::vector<std::uint8_t> o(6);
  StoreLe32(o.data(), attributes);
  StoreLe16(o.data() + 4, static_cast<std::uint16_t>(paths.size()));
  // Each char becomes one UTF-16 unit with a zero high byte, so descriptions must be plain ASCII.
  for (char c : description) o.insert(o.end(), {static_cast<std::uint8_t>(c), 0});
  o.insert(o.end(), {0, 0});
  o.insert(o.end(), paths.begin(), paths.end());
  o.insert(o.end(), data.begin(), data.end());
  return o;
}

TEST(DevicePathText, TheNodesBootEntriesUseInTheirTextForm) {
  // Bodies are in stored order, which is not always the order of the text: a PCI node holds the
  // function before the device, so "0203" reads Pci(0x3,0x2). Numbers and the first three GUID
  // fields are little-endian, so 78563412 reads 12345678. A type with no text form of its own, or
  // a node too short for its type, falls back to Path(type,subtype,bytes).
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {Path({Node(2, 1, "d041030a00000000"), Node(1, 1, "0203")}), "PciRoot(0x0)/Pci(0x3,0x2)"},
      {Path({Node(2, 1, "d041080a01000000")}), "PcieRoot(0x1)"},
      {Path({Node(2, 1, "d041010501000000")}), "Acpi(PNP0501,0x1)"},
      {Path({Node(3, 5, "0100")}), "Usb(0x1,0x0)"},
      {Path({Node(3, 0x12, "0000ffff0000")}), "Sata(0x0,0xffff,0x0)"},
      {Path({Node(3, 0x17, "010000000102030405060708")}), "NVMe(0x1,01-02-03-04-05-06-07-08)"},
      {Path({Node(3, 0x0B, "525400123456" + std::string(52, '0') + "01")}), "MAC(525400123456,0x1)"},
      {Path({Node(3, 0x0C, "00000000c0a8000100000000110000000000000000000000")}),
       "IPv4(192.168.0.1,UDP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {Path({Node(
           3, 0x0D,
           std::string(32, '0') + "fe80000000000000000000000000000100000000060000" + "40" + std::string(32, '0'))}),
       "IPv6(fe80:0:0:0:0:0:0:1,TCP,Static,0:0:0:0:0:0:0:0,64,0:0:0:0:0:0:0:0)"},
      {Path({Node(3, 0x18, "687474703a2f2f782f612e69736f")}), "Uri(http://x/a.iso)"},
      {Path({Node(4, 1,
                  "0100000000080000000000000000100000000000"
                  "44332211" +
                      std::string(24, '0') + "0101")}),
       "HD(1,MBR,0x11223344,0x800,0x100000)"},
      {Path({Node(4, 1,
                  "02000000"
                  "0008000000000000"
                  "0000100000000000"
                  "78563412cdab3412ef0123456789abcd"
                  "0202"),
             Node(4, 4, "5c0045004600490000")}),
       "HD(2,GPT,12345678-abcd-1234-ef01-23456789abcd,0x800,0x100000)/\\EFI"},
      {Path({Node(1, 4,
                  "78563412cdab3412ef0123456789abcd"
                  "beef")}),
       "VenHw(12345678-abcd-1234-ef01-23456789abcd,beef)"},
      {Path({Node(3, 0x0A, "78563412cdab3412ef0123456789abcd")}), "VenMsg(12345678-abcd-1234-ef01-23456789abcd)"},
      {Path({Node(5, 1, "0100")}), "Path(5,1,0100)"},
      {Path({Node(1, 1, "02")}), "Path(1,1,02)"},  // a PCI node one byte short
  };
  for (const auto& [bytes, expected] : cases) {
    // The fallback form counts as success, so even the short PCI node must leave the error empty.
    const tool::DevicePathText text = tool::DevicePathToText(bytes);
    EXPECT_EQ(text.error, "") << expected;
    EXPECT_EQ(text.text, expected);
  }
  // Instances are separated by a comma.
  auto two = Path({Node(3, 5, "0100")});
  // The last four bytes are the end node 7F FF 04 00, so size - 3 is its subtype. Changing FF to
  // 01 ends one instance rather than the whole path, and the reader must carry on into the second.
  two[two.size() - 3] = 0x01;  // end of this instance
  const auto second = Path({Node(3, 5, "0200")});
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(tool::DevicePathToText(two).text, "Usb(0x1,0x0),Usb(0x2,0x0)");
}

TEST(DevicePathText, MalformedPathsSayWhere) {
  // In order: two bytes cannot hold a header, length 3 is less than the header itself, length 0x40
  // runs past the six bytes present, and a sound six-byte node is followed by nothing where the
  // end node belongs.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{0x03, 0x05}, "offset 0: a device path node needs 4 bytes"},
      {{0x03, 0x05, 0x03, 0x00}, "offset 0: node length 3"},
      {{0x03, 0x05, 0x40, 0x00, 0, 0}, "offset 0: node length 64"},
      {Node(3, 5, "0100"), "offset 6: the device path has no end node"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_NE(tool::DevicePathToText(bytes).error.find(expected), std::string::npos) << expected;
  }
}

TEST(LoadOptions, HandBuiltOptionsReadAndMalformedOnesSayWhy) {
  // The node holds "\x" and its NUL in UTF-16, six bytes after a four-byte header. With the end
  // node the list is 14 bytes.
  const auto paths = Path({Node(4, 4, "5c0078000000")});
  const auto bytes = LoadOption(1, "Disk", paths, {0xAB});
  const tool::LoadOptionParse parsed = tool::LoadOptionParseBytes(bytes);
  ASSERT_TRUE(parsed.option) << parsed.error;
  EXPECT_EQ(parsed.option->attributes, 1u);
  EXPECT_EQ(parsed.option->description, u"Disk");
  EXPECT_EQ(parsed.option->filePathList, paths);
  EXPECT_EQ(parsed.option->optionalData, std::vector<std::uint8_t>{0xAB});
  // Writing the parsed option back must give the same bytes, so an option that is read, changed
  // and stored keeps the parts nobody touched.
  EXPECT_EQ(tool::LoadOptionBytes(*parsed.option), bytes);

  // The whole option is 6 + 10 + 14 + 1 = 31 bytes, so a path list of 256 cannot fit in it.
  auto pastEnd = bytes;
  StoreLe16(pastEnd.data() + 4, 0x100);
  // Five bytes are one short of the fixed header. In the second case the only character ends at
  // offset 8, where the input ends too, so that is the offset reported.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{1, 0, 0, 0, 0}, "offset 0: 5 bytes"},
      {{1, 0, 0, 0, 0, 0, 'D', 0}, "offset 8: the description has no NUL"},
      {pastEnd, "offset 4: FilePathListLength 256"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_NE(tool::LoadOptionParseBytes(input).error.find(expected), std::string::npos) << expected;
  }
}

// Every run on a sandbox goes through here, so all of them open the flash file with the same area
// size.
ToolResult Vs(const ToolSandbox& box, std::vector<std::string> args) {
  args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
  return box.Run(args);
}

// The check does not stop the test, since gtest's ASSERT macros cannot be used in a function that
// returns a value.
Json BootList(const ToolSandbox& box) {
  const ToolResult r = Vs(box, {"--json", "boot", "list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return JsonOf(r.out);
}

std::vector<std::string> Order(const Json& list) {
  std::vector<std::string> order;
  for (const Json& n : list["BootOrder"].AsArray()) order.push_back(n.AsString());
  return order;
}

// The pointer leads into the list, so the list must outlive it. It is null when no entry has that
// number, given as four digits.
const Json* Entry(const Json& list, const std::string& number) {
  for (const Json& e : list["entries"].AsArray()) {
    if (e["number"].AsString() == number) return &e;
  }
  return nullptr;
}

TEST(BootCommands, AddOrderNextActiveAndDeleteChangeTheOptionsAsEfibootmgrDoes) {
  ToolSandbox box;
  ToolResult r = Vs(box, {"boot", "add", "--label", "Debian", "--loader", "\\EFI\\debian\\shimx64.efi", "--disk-guid",
                          "12345678-abcd-1234-ef01-23456789abcd", "--part", "1", "--part-start", "2048",
                          "--part-size", "0x100000", "--data", "0102"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Boot0001\n");  // the built-in defaults hold Boot0000
  // The variable holds the load option the UEFI layout gives, byte for byte.
  r = Vs(box, {"--json", "get", "Boot0001"});
  // Attributes 1 marks the entry active. The start 2048 is stored as 0x800 in eight little-endian
  // bytes, the closing 02 02 says GPT with a GUID signature, and the --data bytes come last.
  const auto expected = LoadOption(
      1, "Debian",
      Path({Node(4, 1,
                 "01000000"
                 "0008000000000000"
                 "0000100000000000"
                 "78563412cdab3412ef0123456789abcd"
                 "0202"),
            Node(4, 4,
                 "5c004500460049005c00640065006200690061006e005c007300680069006d007800360034002e00650066006900"
                 "0000")}),
      {1, 2});
  EXPECT_EQ(JsonOf(r.out)["data"].AsString(), tool::HexLower(expected.data(), expected.size()));
  // 7 is NV, BS and RT together: 1 + 2 + 4.
  EXPECT_EQ(JsonOf(r.out)["attributes"].AsUnsigned(), 7u);

  Json list = BootList(box);
  // Without --first a new entry goes to the end of the order.
  EXPECT_EQ(Order(list), (std::vector<std::string>{"0000", "0001"}));
  r = Vs(box, {"boot", "add", "--label", "Shell", "--loader", "\\shell.efi", "--first"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Order(BootList(box)), (std::vector<std::string>{"0002", "0000", "0001"}));

  // Short numbers are accepted and stand for 0001 and 0002. The given list replaces the order
  // outright, so 0000 drops out of it.
  EXPECT_EQ(Vs(box, {"boot", "order", "1,2"}).exitCode, 0);
  EXPECT_EQ(Order(BootList(box)), (std::vector<std::string>{"0001", "0002"}));
  r = Vs(box, {"boot", "order", "0001,0009"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Boot0009 does not exist"), std::string::npos) << r.err;
  // A number given twice is refused, just as an unknown one is.
  EXPECT_EQ(Vs(box, {"boot", "order", "1,1"}).exitCode, 2);

  EXPECT_EQ(Vs(box, {"boot", "next", "0002"}).exitCode, 0);
  EXPECT_EQ(BootList(box)["BootNext"].AsString(), "0002");
  // A missing entry exits with 1 here, whereas boot order answers 2 for one.
  EXPECT_EQ(Vs(box, {"boot", "next", "0042"}).exitCode, 1);

  EXPECT_EQ(Vs(box, {"boot", "inactive", "0001"}).exitCode, 0);
  list = BootList(box);
  EXPECT_FALSE((*Entry(list, "0001"))["active"].AsBool());
  // An inactive entry has a space where an active one has a star. The partition start given as
  // 2048 comes back as 0x800.
  r = Vs(box, {"boot", "list", "-v"});
  EXPECT_NE(r.out.find("Boot0001  Debian\tHD(1,GPT,12345678-abcd-1234-ef01-23456789abcd,0x800,0x100000)/"
                       "\\EFI\\debian\\shimx64.efi\t0102\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Vs(box, {"boot", "active", "0001"}).exitCode, 0);
  EXPECT_TRUE((*Entry(BootList(box), "0001"))["active"].AsBool());

  EXPECT_EQ(Vs(box, {"boot", "delete", "0001"}).exitCode, 0);
  list = BootList(box);
  EXPECT_EQ(Entry(list, "0001"), nullptr);
  // Deleting an entry takes its number out of BootOrder as well.
  EXPECT_EQ(Order(list), (std::vector<std::string>{"0002"}));
  EXPECT_EQ(list["BootNext"].AsString(), "0002") << "a BootNext naming another entry stays";
  EXPECT_EQ(Vs(box, {"boot", "delete", "0001"}).exitCode, 1);
  // Deleting the entry BootNext names deletes BootNext too.
  r = Vs(box, {"boot", "delete", "0002"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("deleted BootNext, which named Boot0002"), std::string::npos) << r.err;
  list = BootList(box);
  EXPECT_TRUE(list["BootNext"].IsNull()) << list.Dump();
  // Five digits cannot be a boot number, so this fails with 2, not with the 1 of a missing entry.
  EXPECT_EQ(Vs(box, {"boot", "delete", "12345"}).exitCode, 2);
}

TEST(BootCommands, AMalformedOptionIsShownAsSuchAndTheListingGoesOn) {
  ToolSandbox box;
  // The option itself is well formed, as its path length matches the six bytes of the node. Only
  // the path inside is bad, for want of an end node.
  const auto noEnd = LoadOption(1, "NoEnd", Node(3, 5, "0100"), {});
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"Boot0005", "0100"}, {"Boot0006", tool::HexLower(noEnd.data(), noEnd.size())}};
  for (const auto& [name, data] : bad) {
    // A plain set does not look inside a load option, which is how malformed ones get into the
    // store.
    ASSERT_EQ(Vs(box, {"set", name, "--attrs", "NV,BS,RT", "--data", data}).exitCode, 0);
  }
  const Json list = BootList(box);
  // The sound built-in entry must still be listed beside the two bad ones.
  ASSERT_NE(Entry(list, "0000"), nullptr);
  EXPECT_NE((*Entry(list, "0005"))["malformed"].AsString().find("too short"), std::string::npos);
  EXPECT_NE((*Entry(list, "0006"))["malformed"].AsString().find("no end node"), std::string::npos);
  const ToolResult r = Vs(box, {"boot", "list", "-v"});
  EXPECT_EQ(r.exitCode, 0);
  // Two bytes do not even hold the attributes, so there is neither a star nor a label to show.
  EXPECT_NE(r.out.find("Boot0005  (malformed load option: offset 0: 2 bytes"), std::string::npos) << r.out;
  // Here the header and label can be read, so they are kept and only the path is replaced. Offset
  // 6 counts from the start of the path, just after its one node.
  EXPECT_NE(r.out.find("Boot0006* NoEnd\t(malformed device path: offset 6"), std::string::npos) << r.out;
  // The active flag cannot be changed in an option that does not parse.
  EXPECT_EQ(Vs(box, {"boot", "inactive", "0005"}).exitCode, 2);
}

}  // namespace
}  // namespace cli
