// mkdefaults: the definition's refusals, the defaults file as the driver's own store readers open
// it, and a file made by the tool serving a first boot through --defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "tools/varstore/defaults_file.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"

namespace cli {
namespace {

using tool::Json;
using tool::StoreVariable;

// The same GUID that the JSON specs below write as text, 5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60. A
// change here has to be made in those strings too.
constexpr EFI_GUID VENDOR = {0x5E1F0C2A, 0x7D3B, 0x4C9E, {0x8A, 0x61, 0x0B, 0x2D, 0x3C, 0x4E, 0x5F, 0x60}};

struct Refusal {
  const char* name;
  const char* spec;
  // Matched as a substring, so the rest of the wording may change without breaking the test.
  const char* why;  // a part of the message
};

TEST(MkdefaultsSpec, RefusesWhatCannotBeADefaultsFile) {
  // Where a refusal concerns one entry, the expected text gives the list and a zero-based index.
  // In "Twice" both entries leave out the GUID and so share the default one, and the second entry,
  // mfg[1], is blamed.
  const Refusal cases[] = {
      {"NotJson", "{\"std\": [", ""},
      {"NotAnObject", "[]", "must be an object"},
      {"NoStd", "{\"mfg\": []}", "needs \"std\""},
      {"UnknownTopKey", "{\"std\": [], \"extra\": []}", "unknown key \"extra\""},
      {"UnknownVariableKey", "{\"std\": [{\"name\": \"A\", \"data\": \"00\", \"nmae\": 1}]}",
       "std[0]: unknown key \"nmae\""},
      {"NoName", "{\"std\": [{\"data\": \"00\"}]}", "\"name\" must be a non-empty string"},
      {"BadGuid", "{\"std\": [{\"name\": \"A\", \"guid\": \"1234\", \"data\": \"00\"}]}", "\"guid\" is not a GUID"},
      {"BadHex", "{\"std\": [{\"name\": \"A\", \"data\": \"0g\"}]}", "not hexadecimal"},
      {"NoValue", "{\"std\": [{\"name\": \"A\"}]}", "exactly one of"},
      {"TwoValues", "{\"std\": [{\"name\": \"A\", \"data\": \"00\", \"utf8\": \"x\"}]}", "exactly one of"},
      {"VolatileDefault", "{\"std\": [{\"name\": \"A\", \"attributes\": \"BS,RT\", \"data\": \"00\"}]}",
       "must include both"},
      {"BadAttributes", "{\"std\": [{\"name\": \"A\", \"attributes\": \"NV,XX\", \"data\": \"00\"}]}", "NV,BS,RT,HR"},
      {"Twice", "{\"std\": [], \"mfg\": [{\"name\": \"A\", \"data\": \"00\"}, {\"name\": \"A\", \"data\": \"01\"}]}",
       "mfg[1]: the variable is named twice"},
  };
  for (const Refusal& c : cases) {
    // The checks in the loop do not stop the test, so the trace is what ties a failure to its
    // case.
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(tool::DefaultsDefinitionParse(c.spec, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(MkdefaultsSpec, ReadsNamesGuidsAttributesAndTheThreeValueForms) {
  std::string error;
  const auto spec = tool::DefaultsDefinitionParse(
      R"({"std": [{"name": "Lang", "data": "656E67"},
                  {"name": "Title", "guid": "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "attributes": 3, "utf16": "Hi"}],
          "mfg": [{"name": "Caf\u00e9", "guid": "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "attributes": "nv,bs,hr", "utf8": "ok"}]})",
      &error);
  // Stops here on a refusal, because the lines below dereference the result.
  ASSERT_TRUE(spec) << error;
  ASSERT_EQ(spec->standard.size(), 2u);
  EXPECT_EQ(spec->standard[0].name, u"Lang");
  // An entry without "guid" falls under the global variable GUID. EFI_GUID is a plain C struct
  // with no comparison operator, hence memcmp.
  EXPECT_EQ(std::memcmp(&spec->standard[0].guid, &EFI_GLOBAL_VARIABLE_GUID, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(spec->standard[0].attributes, 0x07u) << "NV,BS,RT unless said otherwise";
  // "data" is hexadecimal, two digits to a byte: 65 6E 67 gives 'e', 'n', 'g'.
  EXPECT_EQ(spec->standard[0].data, (std::vector<std::uint8_t>{'e', 'n', 'g'}));
  EXPECT_EQ(spec->standard[1].attributes, 0x03u);
  // "utf16" stores little-endian code units and adds a terminating null, so "Hi" takes six bytes.
  // "utf8" adds none: "ok" below stays at two.
  EXPECT_EQ(spec->standard[1].data, (std::vector<std::uint8_t>{'H', 0, 'i', 0, 0, 0}));
  ASSERT_TRUE(spec->manufacturing);
  EXPECT_EQ((*spec->manufacturing)[0].name, u"Caf\u00e9");
  // NV 0x01, BS 0x02 and HR 0x08 add up to 0x0B.
  EXPECT_EQ((*spec->manufacturing)[0].attributes, 0x0Bu);
  EXPECT_EQ((*spec->manufacturing)[0].data, (std::vector<std::uint8_t>{'o', 'k'}));
}

// The driver's own readers open what the tool's writer laid out.
struct OpenedDefaults {
  // The outer store points into this object's own buffer, so the bytes are moved into `file`
  // before its address is taken. A copy of the object would still point at the first one's buffer.
  // Image, size and flags are filled in before NvramStoreInit gets the store.
  explicit OpenedDefaults(std::vector<std::uint8_t> bytes) : file(std::move(bytes)) {
    outer.Image = file.data();
    outer.ImageSize = file.size();
    outer.StoreFlags = NVRAM_STORE_DEFAULTS_FLAGS;
    NvramStoreInit(&outer);
  }

  // The variable's data in the default store `which`, with its attributes.
  std::optional<std::vector<std::uint8_t>> Read(const CHAR16* which, const StoreVariable& v, UINT32* attributes) {
    NvramStore store{};
    // A missing default store and a failed variable lookup both come back as nullopt, so a caller
    // cannot tell them apart. A variable with no data is different: it gives an empty vector.
    if (NvramOpenDefaultsStore(which, &outer, &store) == nullptr) return std::nullopt;
    std::u16string name = v.name;
    std::vector<std::uint8_t> data(NVAR_MAX_SIZE);
    // Goes in as the buffer's capacity and comes back as the length of the data, to which the
    // vector is then cut.
    UINTN size = data.size();
    if (NvramGetVariableInStore(reinterpret_cast<const CHAR16*>(name.c_str()), &v.guid, attributes, &size,
                                data.data(), &store, nullptr) != EFI_SUCCESS) {
      return std::nullopt;
    }
    data.resize(size);
    return data;
  }

  // Backs outer.Image, so it must not be resized or reassigned once the constructor has run.
  std::vector<std::uint8_t> file;
  NvramStore outer{};
};

TEST(MkdefaultsFile, TheDriversReadersFindEveryDefault) {
  tool::DefaultsDefinition spec;
  spec.standard.push_back({u"Lang", EFI_GLOBAL_VARIABLE_GUID, 0x07, {'e', 'n', 'g'}});
  // The last character, 0x0100, does not fit in one byte, so this name cannot be stored as 8-bit
  // characters.
  spec.standard.push_back({u"Wide\u0100", VENDOR, 0x03, {1, 2, 3}});
  // Has no data at all, and must still be found, with its attributes.
  spec.standard.push_back({u"Error", EFI_HARDWARE_ERROR_VARIABLE_GUID, 0x0F, {}});
  // More vendor GUIDs than the GUID table can index: the rest are stored inline.
  for (std::uint32_t i = 0; i < 300; ++i) {
    // The 300 entries share one name and differ in Data1 of the GUID, so a lookup by name alone
    // would return the wrong one. The data byte wraps: entry 256 holds 0 again.
    spec.standard.push_back(
        {u"Many", EFI_GUID{0xC0DE0000 + i, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 0x03, {static_cast<std::uint8_t>(i)}});
  }
  // emplace() creates the optional list and returns a reference to it, which takes the entry.
  spec.manufacturing.emplace().push_back({u"Mfg", VENDOR, 0x07, {0xAA}});
  std::string error;
  const auto file = tool::BuildDefaultsFile(spec, &error);
  ASSERT_TRUE(file) << error;

  OpenedDefaults opened(*file);
  for (const StoreVariable& v : spec.standard) {
    UINT32 attributes = 0;
    const auto data = opened.Read(NVRAM_STD_DEFAULTS_NAME, v, &attributes);
    ASSERT_TRUE(data) << "GUID " << v.guid.Data1;
    EXPECT_EQ(*data, v.data);
    EXPECT_EQ(attributes, v.attributes);
  }
  UINT32 attributes = 0;
  EXPECT_EQ(opened.Read(NVRAM_MFG_DEFAULTS_NAME, (*spec.manufacturing)[0], &attributes),
            (std::vector<std::uint8_t>{0xAA}));
  // "Lang" is in the standard list alone. A read of the manufacturing store must not fall back to
  // the standard one.
  EXPECT_FALSE(opened.Read(NVRAM_MFG_DEFAULTS_NAME, spec.standard[0], &attributes));
}

TEST(MkdefaultsFile, RefusesWhatNoRecordCanHold) {
  std::string error;
  tool::DefaultsDefinition tooLarge;
  // 0xFFF0 is 65,520 bytes of data before the name and the rest of the record are counted. The
  // refusal is about this single record.
  tooLarge.standard.push_back({u"Big", VENDOR, 0x03, std::vector<std::uint8_t>(0xFFF0, 1)});
  EXPECT_FALSE(tool::BuildDefaultsFile(tooLarge, &error));
  EXPECT_NE(error.find("std[0] Big: the record would be"), std::string::npos) << error;

  tool::DefaultsDefinition tooMany;
  // Three values of 0x6000 bytes make 73,728 bytes of data. Here the error names the whole store
  // rather than one record.
  for (int i = 0; i < 3; ++i) {
    tooMany.standard.push_back(
        {u"Part" + std::u16string(1, u'0' + i), VENDOR, 0x03, std::vector<std::uint8_t>(0x6000, 1)});
  }
  EXPECT_FALSE(tool::BuildDefaultsFile(tooMany, &error));
  EXPECT_NE(error.find("StdDefaults does not fit"), std::string::npos) << error;

  tool::DefaultsDefinition authenticated;
  // 0x23 is NV and BS plus 0x20, the attribute for time-based authenticated writes.
  authenticated.standard.push_back({u"Signed", VENDOR, 0x23, {1}});
  EXPECT_FALSE(tool::BuildDefaultsFile(authenticated, &error));
  EXPECT_NE(error.find("only NV, BS, RT and HR"), std::string::npos) << error;
}

// "Shared" is in both lists with different data, 01 and 02, so reading it back shows which list
// supplied it. "Greeting" leaves its attributes out and gets 7.
constexpr const char* SPEC = R"({
  "std": [{"name": "Greeting", "guid": "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "utf8": "hello"},
          {"name": "Shared", "guid": "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "attributes": "NV,BS", "data": "01"}],
  "mfg": [{"name": "Shared", "guid": "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "attributes": "NV,BS", "data": "02"}]
})";

std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Puts the area size in front of the other arguments, ahead of the command. The vector is taken by
// value, so the caller's list is not changed.
ToolResult Vs(const ToolSandbox& box, std::vector<std::string> args) {
  args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
  return box.Run(args);
}

TEST(Mkdefaults, AFirstBootTakesTheDefaultsOfTheFileMade) {
  ToolSandbox box;
  box.Write("spec.json", Text(SPEC));
  ToolResult r = box.Run({"mkdefaults", "--out", "defaults.bin", "spec.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("defaults.bin: "), std::string::npos);
  EXPECT_NE(r.out.find("StdDefaults with 2 variables, MfgDefaults with 1 variable\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.Run({"check", "defaults.bin"}).out, "no findings\n");

  // This run has to come first: it brings the defaults into the sandbox's flash file, and the next
  // one, without --defaults, reads "Shared" from there.
  r = Vs(box, {"--defaults", "defaults.bin", "--json", "get", TestVar("Greeting")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json got = JsonOf(r.out);
  // The bytes of "hello" in hexadecimal.
  EXPECT_EQ(got["data"].AsString(), "68656c6c6f");
  EXPECT_EQ(got["attributes"].AsUnsigned(), 7u);
  r = Vs(box, {"--json", "get", TestVar("Shared")});
  EXPECT_EQ(JsonOf(r.out)["data"].AsString(), "01") << "the defaults came into the flash file's store";

  // The manufacturing defaults stand in front when start-up asks for them.
  r = Vs(box, {"--startup-flags", "1", "--json", "get", TestVar("Shared")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(JsonOf(r.out)["data"].AsString(), "02");
}

TEST(Mkdefaults, ReadsTheSpecFromStandardInputAndReportsInJson) {
  ToolSandbox box;
  // With "-" as the spec's name the tool reads standard input, which is the second argument of
  // Run.
  const ToolResult r = box.Run({"--json", "mkdefaults", "--out", "d.bin", "-"}, SPEC);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json made = JsonOf(r.out);
  EXPECT_EQ(made["file"].AsString(), "d.bin");
  // The reported size must equal the length of the file actually written.
  EXPECT_EQ(made["size"].AsUnsigned(), box.Read("d.bin").size());
  EXPECT_EQ(made["std"].AsUnsigned(), 2u);
  EXPECT_EQ(made["mfg"].AsUnsigned(), 1u);
}

TEST(Mkdefaults, ABadSpecOrCommandLineMakesNoFile) {
  ToolSandbox box;
  box.Write("bad.json", Text(R"({"std": [{"name": "A"}]})"));
  ToolResult r = box.Run({"mkdefaults", "--out", "d.bin", "bad.json"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("bad.json: std[0]: give exactly one of"), std::string::npos) << r.err;
  // The spec is refused before any output is created. The later runs reuse the name d.bin, so this
  // check belongs right after the first.
  EXPECT_FALSE(std::filesystem::exists(box.Path("d.bin")));

  r = box.Run({"mkdefaults", "bad.json"});
  EXPECT_EQ(r.exitCode, 2);
  // The spec named here is bad as well, yet the missing option is what gets reported.
  EXPECT_NE(r.err.find("needs --out FILE"), std::string::npos) << r.err;
  r = box.Run({"mkdefaults", "--out", "d.bin", "absent.json"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot read absent.json"), std::string::npos) << r.err;
}

// A defaults file the firmware cannot use is named with the reason; the run goes on, as the
// machine boots without it. A sound file says nothing.
TEST(Mkdefaults, ADefaultsFileTheFirmwareCannotUseIsWarnedAbout) {
  ToolSandbox box;
  ASSERT_EQ(box.Run({"mkdefaults", "--out", "good.bin", "-"}, SPEC).exitCode, 0);
  box.Write("junk.bin", Text("{\"not\": \"a store\"}"));
  box.Write("empty.bin", {});
  std::vector<std::uint8_t> bare = box.Read("good.bin");
  // Half of a sound file, so it begins like a real store but ends too early.
  bare.resize(bare.size() / 2);  // StdDefaults cut short
  box.Write("cut.bin", bare);
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"good.bin", ""},
      {"junk.bin", "defaults file junk.bin: the firmware takes no defaults from it: at 0x0: "},
      {"empty.bin", "defaults file empty.bin: the firmware takes no defaults from it: at 0x0: 0 bytes cannot hold"},
      {"cut.bin", "defaults file cut.bin: the firmware takes no defaults from it: "},
  };
  for (const auto& c : cases) {
    // Makes each case a first boot; otherwise the store left by the case before would still be
    // there. On the first pass there may be no file, and remove() accepts that.
    std::filesystem::remove(box.Path("nvram.bin"));
    const ToolResult r = box.Run({"--area-size", TEST_AREA_SIZE, "--defaults", c.file, "list"});
    EXPECT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
    if (*c.says == '\0') {
      EXPECT_EQ(r.err, "") << c.file;
    } else {
      // rfind with position 0 is a prefix test: the warning must open the error output, while more
      // text may follow it.
      EXPECT_EQ(r.err.rfind(std::string("varstore: ") + c.says, 0), 0u) << c.file << ": " << r.err;
    }
  }
}

}  // namespace
}  // namespace cli
