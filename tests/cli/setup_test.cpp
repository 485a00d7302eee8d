// setup-map and setup get/set: the field maps as the protocol hands them out, and setup
// options read and changed by name across reboots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "tools/varstore/setup_option.h"

namespace cli {
namespace {

using tool::Json;

constexpr const char* SETUP = "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9";
// Shares its GUID with Setup and differs in name alone, so it shows that the GUID is not enough to
// pick a map.
constexpr const char* CPU_SETUP = "CpuSetup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9";

// Fixes the area size for each run, so that what one command stores the next one finds in the same
// layout.
ToolResult Vs(const ToolSandbox& box, std::vector<std::string> args) {
  args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
  return box.Run(args);
}

// Extra arguments such as --table 1 follow the option, after the command word. The whole JSON
// object is returned so that callers can check offset and size as well as the value.
Json Field(const ToolSandbox& box, const std::string& option, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--json", "setup", "get", option};
  args.insert(args.end(), extra.begin(), extra.end());
  const ToolResult r = Vs(box, args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return JsonOf(r.out);
}

TEST(SetupOption, ParsesTheVariableTheFieldAndTheValue) {
  std::string error;
  // The second argument tells whether a =VALUE part is required: false for a get, true for a set.
  auto option = tool::SetupOptionParse("Setup:BootTimeout", false, &error);
  ASSERT_TRUE(option) << error;
  EXPECT_EQ(option->variable.Name, u"Setup");
  EXPECT_EQ(tool::SetupKnownTable(option->variable), 0) << "Setup alone is the setup variable";
  EXPECT_EQ(option->field, "BootTimeout");

  option = tool::SetupOptionParse("SaSetup-72c5e28c-7783-43a1-8767-fad73fccafa4:VmdPort[3]=0x1", true, &error);
  ASSERT_TRUE(option) << error;
  EXPECT_EQ(tool::SetupKnownTable(option->variable), 3);
  EXPECT_EQ(option->field, "VmdPort[3]");
  EXPECT_EQ(option->value, "0x1");

  // Parsing succeeds for a variable without a known map; the table lookup is a separate step that
  // comes back empty. That leaves room for the caller to name a table.
  option = tool::SetupOptionParse(std::string(CPU_SETUP) + ":PowerLimit1", false, &error);
  ASSERT_TRUE(option);
  EXPECT_FALSE(tool::SetupKnownTable(option->variable)) << "the tool knows two tables by name";
  // The name matches but the GUID is that of the global variables, so the lookup has to compare
  // both.
  option = tool::SetupOptionParse("Setup-8be4df61-93ca-11d2-aa0d-00e098032b8c:Numlock", false, &error);
  ASSERT_TRUE(option);
  EXPECT_FALSE(tool::SetupKnownTable(option->variable)) << "a global Setup has no map";

  // In turn: no colon, nothing after the colon, nothing before it.
  for (const char* bad : {"Setup", "Setup:", ":BootTimeout"}) {
    EXPECT_FALSE(tool::SetupOptionParse(bad, false, &error)) << bad;
  }
  EXPECT_FALSE(tool::SetupOptionParse("Setup:BootTimeout", true, &error)) << "a set needs =VALUE";
}

TEST(SetupOption, AValueMustFitTheFieldsWidth) {
  struct Case {
    const char* text;
    std::uint64_t size;
    bool fits;
  };
  // The limit for a width of n bytes is 2^(8n) - 1, so the pairs sit on either side of it: 255 and
  // 256 for one byte, 65535 and 65536 for two. The 8-byte row is the largest 64-bit value. "-1"
  // and "ten" fail as text, whatever the width.
  const Case cases[] = {{"255", 1, true},
                        {"0x100", 1, false},
                        {"65535", 2, true},
                        {"65536", 2, false},
                        {"0xffffffff", 4, true},
                        {"0x100000000", 4, false},
                        {"18446744073709551615", 8, true},
                        {"-1", 1, false},
                        {"ten", 2, false}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(tool::SetupValueParse(c.text, c.size, &error).has_value(), c.fits) << c.text << " in " << c.size;
  }
}

TEST(SetupMap, SummarisesTheFiveMaps) {
  ToolSandbox box;
  ToolResult r = Vs(box, {"--json", "setup-map"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json maps = JsonOf(r.out);
  struct Shape {
    std::uint64_t rows, size;
    const char* first;
    const char* last;
    std::uint64_t lastOffset;
  };
  // In each row lastOffset is size - 1, for example 3355 of 3356, so the last field is a single
  // byte that ends the map.
  const Shape shapes[] = {{2438, 3356, "Numlock", "PcieX16_3Switch", 3355},
                          {746, 962, "CpuSetupRevision", "Reserved6[61]", 961},
                          {53, 55, "MeSetupRevision", "CseDataResilience", 54},
                          {1279, 1434, "SaSetupRevision", "Reserved[255]", 1433},
                          {1734, 2049, "PchSetupRevision", "PchHdAudioFeatureV2[9]", 2048}};
  // Stops the test here on a wrong count, since the loop below indexes five elements.
  ASSERT_EQ(maps.Size(), 5u) << r.out;
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(maps[i]["index"].AsUnsigned(), i);
    EXPECT_EQ(maps[i]["rows"].AsUnsigned(), shapes[i].rows);
    EXPECT_EQ(maps[i]["size"].AsUnsigned(), shapes[i].size);
    EXPECT_EQ(maps[i]["first"]["name"].AsString(), shapes[i].first);
    EXPECT_EQ(maps[i]["first"]["offset"].AsUnsigned(), 0u);
    EXPECT_EQ(maps[i]["last"]["name"].AsString(), shapes[i].last);
    EXPECT_EQ(maps[i]["last"]["offset"].AsUnsigned(), shapes[i].lastOffset);
  }
  // The text form prints one line per map; cutting at the first newline leaves map 0.
  r = Vs(box, {"setup-map"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "map 0: 2438 rows, 3356 bytes, first Numlock, last PcieX16_3Switch at 3355");
}

TEST(SetupMap, ListsTheRowsOfOneMap) {
  ToolSandbox box;
  ToolResult r = Vs(box, {"--json", "setup-map", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json rows = JsonOf(r.out);
  ASSERT_EQ(rows.Size(), 53u);
  EXPECT_EQ(rows[0]["name"].AsString(), "MeSetupRevision");
  // Holds the offset at which the next row must start. Adding each size in turn proves that the
  // rows leave no gap and do not overlap, and the total must be the 55 bytes that the summary
  // gives for this map.
  std::uint64_t next = 0;
  for (const Json& row : rows.AsArray()) {
    EXPECT_EQ(row["offset"].AsUnsigned(), next) << row["name"].AsString();
    next += row["size"].AsUnsigned();
  }
  EXPECT_EQ(next, 55u);

  // Array fields are listed element by element, with the index as part of the name.
  r = Vs(box, {"setup-map", "0"});
  EXPECT_NE(r.out.find("SaveSetupProfileName[13]"), std::string::npos);
  EXPECT_EQ(Vs(box, {"setup-map", "5"}).exitCode, 2) << "the protocol has no map 5";
  // Cut down to eight bits, 256 would become 0 and pass for map 0, so the number has to be checked
  // before it is narrowed.
  EXPECT_EQ(Vs(box, {"setup-map", "256"}).exitCode, 2);
}

TEST(Setup, ASetIsReadBackAfterTheReboot) {
  ToolSandbox box;
  const Json before = Field(box, "Setup:BootTimeout");
  EXPECT_EQ(before["name"].AsString(), "Setup");
  EXPECT_EQ(before["guid"].AsString(), "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9");
  EXPECT_EQ(before["size"].AsUnsigned(), 2u);
  EXPECT_EQ(before["value"].AsUnsigned(), 5u) << "the built-in default";
  // Taken before the set, as the base from which the expected contents are built below.
  const std::string whole = JsonOf(Vs(box, {"--json", "get", SETUP}).out)["data"].AsString();

  ToolResult r = Vs(box, {"setup", "set", "Setup:BootTimeout=0x1e"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Field(box, "Setup:BootTimeout")["value"].AsUnsigned(), 30u);
  // The full NAME-GUID spelling reaches the same variable as the short one. The hex in brackets
  // has four digits for a two-byte field.
  r = Vs(box, {"setup", "get", std::string(SETUP) + ":BootTimeout"});
  EXPECT_EQ(r.out, std::string(SETUP) + ":BootTimeout = 30 (0x001e)\n");

  // Only the field's bytes changed, and the variable kept its attributes.
  const Json after = JsonOf(Vs(box, {"--json", "get", SETUP}).out);
  // 7 is non-volatile, boot-service and runtime access together: 1 + 2 + 4.
  EXPECT_EQ(after["attributes"].AsUnsigned(), 7u);
  std::string expected = whole;
  // The data is printed as two hex digits per byte, so a byte offset doubles to a text position.
  // The field's two bytes are four digits, and 0x001e is stored low byte first, as 1e00.
  const std::size_t at = 2 * before["offset"].AsUnsigned();
  expected.replace(at, 4, "1e00");
  EXPECT_EQ(after["data"].AsString(), expected);

  ASSERT_EQ(Vs(box, {"setup", "set", "SaSetup:VmdPort[3]=171"}).exitCode, 0);
  const Json port = Field(box, "SaSetup:VmdPort[3]");
  // The array starts at 0xFB and its elements are one byte wide, so element 3 is at 0xFE. Reading
  // element 2 afterwards shows that its neighbour was left alone.
  EXPECT_EQ(port["offset"].AsUnsigned(), 0xFBu + 3);
  EXPECT_EQ(port["value"].AsUnsigned(), 171u);
  EXPECT_EQ(Field(box, "SaSetup:VmdPort[2]")["value"].AsUnsigned(), 0u);
}

TEST(Setup, AValueTooWideIsRefusedAndNothingIsWritten) {
  ToolSandbox box;
  // Makes the flash file exist before the snapshot, so that a difference later can come from the
  // set commands alone.
  ASSERT_EQ(Vs(box, {"list"}).exitCode, 0);
  const std::vector<std::uint8_t> flash = box.Read("nvram.bin");
  // 256 is one more than a single byte holds. "on" below fails earlier, because it is no number at
  // all.
  ToolResult r = Vs(box, {"setup", "set", "Setup:Numlock=256"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Numlock: 256 does not fit the field's 1 byte"), std::string::npos) << r.err;
  r = Vs(box, {"setup", "set", "Setup:Numlock=on"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(box.Read("nvram.bin"), flash);
  EXPECT_EQ(Field(box, "Setup:Numlock")["value"].AsUnsigned(), 1u);
}

TEST(Setup, OtherVariablesNeedTheirTable) {
  ToolSandbox box;
  // The name has no known map, so the command stops and asks for a table instead of assuming one.
  ToolResult r = Vs(box, {"setup", "get", std::string(CPU_SETUP) + ":PowerLimit1"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("give --table N"), std::string::npos) << r.err;

  // 125000 is above 65535, so reading it back whole shows that more than two bytes of the field
  // were written.
  r = Vs(box, {"setup", "set", std::string(CPU_SETUP) + ":PowerLimit1=125000", "--table", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json limit = Field(box, std::string(CPU_SETUP) + ":PowerLimit1", {"--table", "1"});
  EXPECT_EQ(limit["offset"].AsUnsigned(), 24u);
  EXPECT_EQ(limit["size"].AsUnsigned(), 4u);
  EXPECT_EQ(limit["value"].AsUnsigned(), 125000u);
}

TEST(Setup, WhatCannotBeFoundEndsTheCommand) {
  ToolSandbox box;
  // Exit code 2 marks a request the tool itself turns down; the missing variable below ends with 1
  // and the firmware's status.
  ToolResult r = Vs(box, {"setup", "get", "Setup:NoSuchOption"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("setup field map 0 has no field NoSuchOption"), std::string::npos) << r.err;

  // The table is given so that the command gets past choosing a map and fails on the variable
  // itself.
  r = Vs(box, {"setup", "get", TestVar("Absent") + ":Numlock", "--table", "0"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("EFI_NOT_FOUND"), std::string::npos) << r.err;

  // Two bytes are far less than map 0 describes. The field is found in the map but lies past the
  // end of the data, which must be reported and not read.
  ASSERT_EQ(Vs(box, {"set", TestVar("Short"), "--attrs", "NV,BS", "--data", "0102"}).exitCode, 0);
  r = Vs(box, {"setup", "get", TestVar("Short") + ":AcpiDebugAddress", "--table", "0"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("AcpiDebugAddress lies beyond the 2 bytes"), std::string::npos) << r.err;

  // An unknown subcommand and a set without =VALUE are both usage errors.
  EXPECT_EQ(Vs(box, {"setup", "frob", "Setup:Numlock"}).exitCode, 2);
  EXPECT_EQ(Vs(box, {"setup", "set", "Setup:Numlock"}).exitCode, 2);
}

}  // namespace
}  // namespace cli
