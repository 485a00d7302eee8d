// The interchange readers and writers on their own: volumes, JSON files and efivarfs files
// built by hand from their layouts, the OVMF volumes Debian ships, and the time stamps
// that travel with authenticated variables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/interchange_edk2.h"
#include "tools/varstore/interchange_efivarfs.h"
#include "tools/varstore/interchange_json.h"
#include "tools/varstore/text.h"

namespace cli {
namespace {

using tool::InterchangeVariable;

// Feeds the interchange parsers bytes and text built here and checks the variables or the error
// they give back, without running the tool. VolumeFixture builds a volume: Add appends variables,
// a test may damage single bytes, and Checksum must come after the last change to the volume
// header. For the formats with a writer, the output is parsed again and compared field by field.
// Refusals are matched by a part of the message, which names the offset, line or variable at
// fault. The tests on real volumes need the two files named here to be installed.
const char* const OVMF_MS = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";
// The volume without variables of its own: the builder's output for an empty list must equal it in
// full, and its headers are the model for the rebuilt one.
const char* const OVMF_BLANK = "/usr/share/OVMF/OVMF_VARS_4M.fd";

// For literals known to be valid hex: the result of HexParse is dereferenced without a test.
std::vector<std::uint8_t> Hex(const std::string& text) { return *tool::HexParse(text); }

// A small volume laid out field by field: 3 blocks, the store in the first, the working
// block in the third (as OVMF leaves a block between them).
struct VolumeFixture {
  static constexpr std::size_t SIZE = 0x3000;
  // The store begins right after the 72-byte volume header and fills the rest of the first block:
  // 0x1000 - 0x48 = 0xFB8.
  static constexpr std::size_t STORE = 0x48;
  static constexpr std::size_t STORE_SIZE = 0xFB8;
  static constexpr std::size_t WORKING_BLOCK = 0x2000;

  // 0xFF is erased flash, so whatever the constructor and Add do not write reads as free space.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(SIZE, 0xFF);
  // Where the next variable goes. The first follows the 28-byte store header: 0x48 + 0x1C = 0x64.
  std::size_t next = 0x64;

  // Leaves the header checksum at 0, so a test has to call Checksum() before it parses the volume.
  VolumeFixture() {
    std::memset(bytes.data(), 0, 0x48);
    std::memcpy(bytes.data() + 16, Hex("8d2bf1ff96768b4ca9852747075b4f50").data(), 16);
    StoreLe64(bytes.data() + 32, SIZE);
    std::memcpy(bytes.data() + 40, "_FVH", 4);
    StoreLe32(bytes.data() + 44, 0x0004FEFF);
    StoreLe16(bytes.data() + 48, 0x48);
    bytes[55] = 2;
    // The block map, 3 blocks of 0x1000 bytes, has to agree with the FvLength of 0x3000 above. The
    // zeros after it end the map.
    StoreLe32(bytes.data() + 56, 3);
    StoreLe32(bytes.data() + 60, 0x1000);
    std::memcpy(bytes.data() + STORE, Hex("782cf3aa7b949a43a1802e144ec37792").data(), 16);
    StoreLe32(bytes.data() + STORE + 16, STORE_SIZE);
    bytes[STORE + 20] = 0x5A;
    bytes[STORE + 21] = 0xFE;
    std::memset(bytes.data() + STORE + 22, 0, 6);
    // The working block header of Debian's OVMF volumes: its CRC32 holds for any place.
    const auto working = Hex("2b29589e687c7d49a0ce6500fd9f1b952caf2c64feffffffe00f000000000000");
    std::memcpy(bytes.data() + WORKING_BLOCK, working.data(), working.size());
  }

  // One variable header (StartId, State, Attributes, TimeStamp, NameSize, DataSize,
  // VendorGuid), its UTF-16 name and data; answers its offset.
  std::size_t Add(std::uint8_t state, const std::u16string& name, std::uint32_t attributes,
                  const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& time = {}) {
    // For the first variable, Abc with two bytes of data, the header is at 0x64, the name at 0xA0
    // and the data at 0xA8. It ends at 0xAA, and next is rounded up to 0xAC.
    const std::size_t at = next;
    std::uint8_t* h = bytes.data() + at;
    std::memset(h, 0, 60);
    StoreLe16(h, 0x55AA);
    h[2] = state;
    StoreLe32(h + 4, attributes);
    if (!time.empty()) std::memcpy(h + 16, time.data(), 16);
    // NameSize counts bytes and includes the closing NUL: three characters give 2 * 4 = 8.
    StoreLe32(h + 36, static_cast<std::uint32_t>(2 * (name.size() + 1)));
    StoreLe32(h + 40, static_cast<std::uint32_t>(data.size()));
    std::memcpy(h + 44, Hex("61dfe48bca93d211aa0d00e098032b8c").data(), 16);
    // Runs one step past the last character to write the NUL.
    for (std::size_t i = 0; i <= name.size(); ++i) StoreLe16(h + 60 + 2 * i, i < name.size() ? name[i] : 0);
    std::memcpy(h + 60 + 2 * (name.size() + 1), data.data(), data.size());
    // Variable headers start on multiples of 4; the skipped bytes stay 0xFF.
    next = (at + 60 + 2 * (name.size() + 1) + data.size() + 3) & ~std::size_t{3};
    return at;
  }

  void Checksum() {
    // Cleared first so that the old checksum does not enter the sum; that is what lets a test call
    // this again after a change.
    StoreLe16(bytes.data() + 50, 0);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 0x48; i += 2) sum = static_cast<std::uint16_t>(sum + LoadLe16(bytes.data() + i));
    // Makes the 36 words of the header add up to 0 modulo 0x10000: a sum of 0x1234 stores 0xEDCC.
    // For a sum of 0 the cast brings 0x10000 back to 0.
    StoreLe16(bytes.data() + 50, static_cast<std::uint16_t>(0x10000 - sum));
  }
};

// Keeps the order of the parse, which the callers compare or search.
std::vector<std::string> Names(const std::vector<InterchangeVariable>& variables) {
  std::vector<std::string> names;
  for (const auto& v : variables) names.push_back(tool::Utf16ToDisplay(v.variable.Name));
  return names;
}

// States are made by clearing bits from 0x3F, as flash can do without an erase: 0x3E marks a
// variable being deleted, 0x3D and 0x3C one that is deleted. A 0x3E copy counts only while no 0x3F
// copy of the same variable exists, so Moved gives 5 and not 2, while Interrupted keeps its 6.
TEST(Edk2Volume, ALiveCopyWinsOverOneBeingDeletedAndGoneStatesAreSkipped) {
  VolumeFixture f;
  f.Add(0x3F, u"Kept", 7, {1});
  f.Add(0x3E, u"Moved", 7, {2});  // replaced by the copy below
  f.Add(0x3C, u"Gone", 7, {3});
  f.Add(0x3D, u"AlsoGone", 7, {4});
  f.Add(0x3F, u"Moved", 7, {5});
  f.Add(0x3E, u"Interrupted", 7, {6});  // its replacement never completed
  f.Checksum();
  const tool::Edk2Parse parsed = tool::InterchangeEdk2Parse(f.bytes);
  ASSERT_TRUE(parsed.parse.Ok()) << parsed.parse.error;
  EXPECT_EQ(Names(parsed.parse.variables), (std::vector<std::string>{"Kept", "Moved", "Interrupted"}));
  EXPECT_EQ(parsed.parse.variables[1].data, std::vector<std::uint8_t>{5});
  // The shape goes back into InterchangeEdk2Build when a volume is rewritten, so it has to match
  // the fixture's layout.
  EXPECT_EQ(parsed.shape.volumeSize, VolumeFixture::SIZE);
  EXPECT_EQ(parsed.shape.workingBlock, VolumeFixture::WORKING_BLOCK);
}

TEST(Edk2Volume, DamagedVolumesAreRefusedWithTheOffsetOfTheFault) {
  struct Case {
    const char* what;
    std::function<void(VolumeFixture&, std::size_t)> damage;  // the variable's offset
    // True has the header checksum worked out again after the damage. Otherwise a changed header
    // would fail on its checksum and the check under test would not be reached. It is false just
    // for the checksum case.
    bool checksumAfter;
    // Offsets count from the start of the volume. The variable is at 0x64, so its NameSize field
    // at +36 gives 0x88 and its name at +60 gives 0xa0.
    std::string expected;
  };
  // Some values sit at the edges. NameSize 0xFFFFFFF0 added to 0xA0 in 32 bits would wrap to 0x90
  // and seem to fit. DataSize 0xF80 from 0xA8 ends at 0x1028, past the store's end at 0x1000. The
  // working block case changes a byte that the CRC32 covers, and the error points at the CRC
  // field.
  const std::vector<Case> cases = {
      {"signature", [](VolumeFixture& f, std::size_t) { f.bytes[40] = 'X'; }, true, "offset 0x28: no \"_FVH\""},
      {"file system", [](VolumeFixture& f, std::size_t) { f.bytes[16] ^= 1; }, true, "offset 0x10"},
      {"FvLength past the file", [](VolumeFixture& f, std::size_t) { StoreLe64(f.bytes.data() + 32, 0x4000); }, true,
       "offset 0x20: FvLength"},
      {"header length", [](VolumeFixture& f, std::size_t) { StoreLe16(f.bytes.data() + 48, 0x50); }, true,
       "offset 0x30: HeaderLength"},
      {"checksum", [](VolumeFixture& f, std::size_t) { f.bytes[50] ^= 1; }, false,
       "offset 0x32: the header checksum"},
      {"store GUID", [](VolumeFixture& f, std::size_t) { f.bytes[0x48] ^= 1; }, true, "offset 0x48"},
      {"store past the volume", [](VolumeFixture& f, std::size_t) { StoreLe32(f.bytes.data() + 0x58, 0x3000); }, true,
       "offset 0x58: store size"},
      {"store state", [](VolumeFixture& f, std::size_t) { f.bytes[0x5D] = 0xFC; }, true, "offset 0x5c"},
      {"StartId", [](VolumeFixture& f, std::size_t at) { f.bytes[at] = 0x12; }, true,
       "offset 0x64: no variable header"},
      {"NameSize past the store",
       [](VolumeFixture& f, std::size_t at) { StoreLe32(f.bytes.data() + at + 36, 0xFFFFFFF0); }, true,
       "offset 0x88: NameSize"},
      {"DataSize past the store",
       [](VolumeFixture& f, std::size_t at) { StoreLe32(f.bytes.data() + at + 40, 0xF80); }, true,
       "offset 0x88: NameSize 8 and DataSize"},
      {"name without its NUL", [](VolumeFixture& f, std::size_t at) { f.bytes[at + 66] = 'x'; }, true,
       "offset 0xa0: the name"},
      {"working block CRC", [](VolumeFixture& f, std::size_t) { f.bytes[0x2018] = 0xE1; }, true,
       "offset 0x2010: the working block's CRC32"},
  };
  for (const Case& c : cases) {
    VolumeFixture f;
    const std::size_t at = f.Add(0x3F, u"Abc", 7, {1, 2});
    f.Checksum();
    c.damage(f, at);
    if (c.checksumAfter) f.Checksum();
    const tool::Edk2Parse parsed = tool::InterchangeEdk2Parse(f.bytes);
    EXPECT_NE(parsed.parse.error.find(c.expected), std::string::npos) << c.what << ": " << parsed.parse.error;
    // A refused volume gives no variables at all, so a caller cannot import half of it.
    EXPECT_TRUE(parsed.parse.variables.empty()) << c.what;
  }
  // 60 bytes are fewer than the 72 of the volume header, so the length must be checked before any
  // field is read.
  const std::vector<std::uint8_t> truncated(60, 0);
  EXPECT_NE(tool::InterchangeEdk2Parse(truncated).parse.error.find("offset 0x0"), std::string::npos);
}

TEST(Edk2Volume, DebiansOvmfVolumeReadsAndItsShapeIsWrittenByteForByte) {
  const auto ms = tool::FileBytesRead(OVMF_MS);
  const auto blank = tool::FileBytesRead(OVMF_BLANK);
  ASSERT_TRUE(ms && blank) << "the ovmf package is not installed";
  const tool::Edk2Parse parsed = tool::InterchangeEdk2Parse(*ms);
  ASSERT_TRUE(parsed.parse.Ok()) << parsed.parse.error;
  const std::vector<std::string> names = Names(parsed.parse.variables);
  for (const char* expected : {"PK", "KEK", "db", "dbx", "certdb", "Boot0000", "Boot0001", "Boot0002", "Timeout"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  // Its BootOrder copies are all retired (0x3C, and 0x3D for the last).
  EXPECT_EQ(std::find(names.begin(), names.end(), "BootOrder"), names.end());
  for (const InterchangeVariable& v : parsed.parse.variables) {
    if (tool::Utf16ToDisplay(v.variable.Name) != "PK") continue;
    ASSERT_TRUE(v.time.has_value());
    // EFI_TIME bytes: e907 is 0x07E9, the year 2025, then month 3, day 10, 02:53:39.
    EXPECT_EQ(tool::HexLower(v.time->data(), 16), "e907030a023527000000000000000000");
    // 0x27 is NV, BS and RT (0x07) with time-based authenticated writes (0x20).
    EXPECT_EQ(v.attributes, 0x27u);
  }

  std::string error;
  // The result is not compared with the source file as a whole, because retired copies such as
  // those of BootOrder are not written again. The headers are compared with the blank volume and
  // the variables by a second parse.
  const std::vector<std::uint8_t> built = tool::InterchangeEdk2Build(parsed.parse.variables, parsed.shape, &error);
  ASSERT_EQ(built.size(), ms->size()) << error;
  // The volume header, the store header and the empty working block of the blank volume.
  EXPECT_TRUE(std::equal(built.begin(), built.begin() + 0x64, blank->begin()));
  EXPECT_TRUE(std::equal(built.begin() + 0x41000, built.begin() + 0x41020, blank->begin() + 0x41000));
  const tool::Edk2Parse again = tool::InterchangeEdk2Parse(built);
  ASSERT_TRUE(again.parse.Ok()) << again.parse.error;
  ASSERT_EQ(again.parse.variables.size(), parsed.parse.variables.size());
  for (std::size_t i = 0; i < again.parse.variables.size(); ++i) {
    EXPECT_EQ(again.parse.variables[i].variable.Name, parsed.parse.variables[i].variable.Name);
    EXPECT_EQ(again.parse.variables[i].attributes, parsed.parse.variables[i].attributes);
    EXPECT_EQ(again.parse.variables[i].data, parsed.parse.variables[i].data);
    EXPECT_EQ(again.parse.variables[i].time, parsed.parse.variables[i].time);
  }
  // The default shape is this one.
  EXPECT_EQ(tool::InterchangeEdk2Build({}, tool::Edk2VolumeShape{}, &error), *blank);
}

TEST(Edk2Volume, VariablesThatDoNotFitTheStoreAreRefused) {
  // The same layout as VolumeFixture. 0x1000 bytes of data exceed the 0xFB8 of the store even
  // before its header and the variable's are counted.
  tool::Edk2VolumeShape shape{0x3000, 0xFB8, 0x2000, 0x1000};
  InterchangeVariable big{{u"Big", {}}, 7, std::vector<std::uint8_t>(0x1000, 1), std::nullopt, std::nullopt};
  std::string error;
  // An empty result is the sign of failure, and the reason is in error.
  EXPECT_TRUE(tool::InterchangeEdk2Build({big}, shape, &error).empty());
  EXPECT_NE(error.find("do not fit"), std::string::npos) << error;
}

TEST(JsonVariables, WhatIsWrittenReadsBackWithTimeAndDigest) {
  InterchangeVariable plain{{u"Plain", *tool::GuidFromText("5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60")},
                            7,
                            {1, 2, 3},
                            std::nullopt,
                            std::nullopt};
  // The name holds a character outside ASCII, so the round trip also covers the conversion from
  // UTF-16 to the file's text and back.
  InterchangeVariable signed_{
      {u"Private\u00e9", plain.variable.Guid}, 0x27, {9}, tool::EfiTimeBytes{}, tool::KeyDigest{}};
  signed_.time->at(0) = 0xE9;
  signed_.time->at(1) = 0x07;
  signed_.digest->fill(0xAB);
  const std::string text = tool::InterchangeJsonFormat({plain, signed_});
  // First and last place are equal when the key occurs once. They would be equal too if it were
  // absent, which the comparison of the time further down rules out.
  EXPECT_EQ(text.find("\"time\""), text.rfind("\"time\""));  // only the authenticated one carries one
  const tool::InterchangeParse back = tool::InterchangeJsonParse(text);
  ASSERT_TRUE(back.Ok()) << back.error;
  ASSERT_EQ(back.variables.size(), 2u);
  EXPECT_EQ(back.variables[0].data, plain.data);
  EXPECT_FALSE(back.variables[0].time.has_value());
  EXPECT_EQ(back.variables[1].variable.Name, signed_.variable.Name);
  EXPECT_EQ(back.variables[1].time, signed_.time);
  EXPECT_EQ(back.variables[1].digest, signed_.digest);
}

TEST(JsonVariables, BadFilesAreRefusedWithTheLineOrTheVariable) {
  // Shared by the cases as the valid part of a variable, so that the field added after it is the
  // one at fault.
  const std::string v = R"("guid": "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "name": "A", "attr": 7)";
  // "0g" has a digit that is not hex, "012" an odd number of digits, and 4294967296 is 2^32, one
  // more than 32-bit attributes can hold. Variables are counted from 0, so the unknown key in the
  // second one is reported for variables[1].
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"version\": 2,\n \"variables\": [\n}", "line 3:"},
      {"[]", "not a JSON object"},
      {"{\"version\": 1, \"variables\": []}", "\"version\" must be 2"},
      {"{\"version\": 2}", "\"variables\" must be an array"},
      {"{\"version\": 2, \"variables\": [{" + v + ", \"data\": \"0g\"}]}", "variables[0]: \"data\""},
      {"{\"version\": 2, \"variables\": [{" + v + ", \"data\": \"012\"}]}", "variables[0]: \"data\""},
      {"{\"version\": 2, \"variables\": [{" + v + ", \"data\": \"\", \"time\": \"00\"}]}", "variables[0]: \"time\""},
      {"{\"version\": 2, \"variables\": [{" + v + ", \"data\": \"\", \"digest\": \"00\"}]}",
       "variables[0]: \"digest\""},
      {"{\"version\": 2, \"variables\": [{" + v + ", \"data\": \"\"}, {" + v + ", \"data\": \"\", \"x\": 1}]}",
       "variables[1]: unknown key \"x\""},
      {R"({"version": 2, "variables": [{"guid": "nope", "name": "A", "attr": 7, "data": ""}]})",
       "variables[0]: \"guid\""},
      {R"({"version": 2, "variables": [{"guid": "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "name": "", "attr": 7, "data": ""}]})",
       "variables[0]: \"name\""},
      {R"({"version": 2, "variables": [{"guid": "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "name": "A", "attr": 4294967296, "data": ""}]})",
       "variables[0]: \"attr\""},
  };
  for (const auto& [text, expected] : cases) {
    const tool::InterchangeParse parsed = tool::InterchangeJsonParse(text);
    EXPECT_NE(parsed.error.find(expected), std::string::npos) << text << " -> " << parsed.error;
    // Holds for the unknown key as well, where variables[0] was good: one bad variable refuses the
    // whole file.
    EXPECT_TRUE(parsed.variables.empty());
  }
}

TEST(EfivarfsFiles, BadNamesAndShortFilesAreRefused) {
  const std::string guid = "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60";
  // File name, content, expected message. The content is four bytes of little-endian attributes
  // followed by the data, so three bytes are too short. The name cases carry valid content, which
  // leaves the name as their only fault.
  const std::vector<std::tuple<std::string, std::vector<std::uint8_t>, std::string>> cases = {
      {"NoGuid", {7, 0, 0, 0}, "not named Name-GUID"},
      {"-" + guid, {7, 0, 0, 0}, "not named Name-GUID"},
      {"Name_" + guid, {7, 0, 0, 0}, "not named Name-GUID"},
      {"Name-5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5fzz", {7, 0, 0, 0}, "not named Name-GUID"},
      {"Name-" + guid, {7, 0, 0}, "offset 0: 3 bytes"},
  };
  for (const auto& [name, bytes, expected] : cases) {
    const tool::InterchangeParse parsed = tool::InterchangeEfivarfsFile(name, bytes);
    EXPECT_NE(parsed.error.find(expected), std::string::npos) << name << " -> " << parsed.error;
  }
  // A name may hold dashes of its own: the GUID is the last 36 characters.
  const tool::InterchangeParse ok = tool::InterchangeEfivarfsFile("My-Var-" + guid, {7, 0, 0, 0, 0x41});
  ASSERT_TRUE(ok.Ok()) << ok.error;
  EXPECT_EQ(ok.variables[0].variable.Name, u"My-Var");
  EXPECT_EQ(ok.variables[0].attributes, 7u);
  EXPECT_EQ(ok.variables[0].data, std::vector<std::uint8_t>{0x41});
}

TEST(EfiTimeStamps, DatesAndTheSecondsAStoreKeepsOfThem) {
  struct Case {
    std::string time;  // EFI_TIME bytes: Year (LE), Month, Day, Hour, Minute, Second
    std::uint64_t seconds;
  };
  // Both directions are checked. 2000 is a leap year although it divides by 100, so February 29
  // has to exist there.
  const std::vector<Case> cases = {
      {"b2070101000001000000000000000000", 1},           // 1970-01-01 00:00:01
      {"d007021d173b3b000000000000000000", 951868799},   // 2000-02-29 23:59:59, a leap day
      {"e907030a023527000000000000000000", 1741575219},  // 2025-03-10 02:53:39, OVMF's key time stamp
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    tool::EfiTimeBytes t{};
    const auto bytes = Hex(cases[i].time);
    std::copy(bytes.begin(), bytes.begin() + 16, t.begin());
    EXPECT_EQ(tool::EfiTimeToSecondsOf(t), cases[i].seconds) << cases[i].time;
    EXPECT_EQ(tool::EfiTimeFromSeconds(cases[i].seconds), t) << cases[i].time;
  }
  // All-zero bytes mean no time stamp and pair with 0 seconds. The first second of 1970 therefore
  // cannot be told from that, which is why the earliest case above is second 1.
  EXPECT_EQ(tool::EfiTimeToSecondsOf(tool::EfiTimeBytes{}), 0u);
  EXPECT_EQ(tool::EfiTimeFromSeconds(0), tool::EfiTimeBytes{});
  tool::EfiTimeBytes bad{};
  // 0x07B1 is 1969, before the count of seconds begins. Month and day are set to 1 so that the
  // year alone is at fault.
  bad[0] = 0xB1;  // 1969
  bad[1] = 0x07;
  bad[2] = 1;
  bad[3] = 1;
  EXPECT_FALSE(tool::EfiTimeToSecondsOf(bad).has_value());
  // The year becomes 2025 (0x07E9), which is valid, so the second refusal rests on the month.
  bad[0] = 0xE9;
  bad[2] = 13;  // month 13
  EXPECT_FALSE(tool::EfiTimeToSecondsOf(bad).has_value());
}

}  // namespace
}  // namespace cli
