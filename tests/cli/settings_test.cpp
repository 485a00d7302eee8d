// --settings: the board's settings provider installed from a JSON file, its values shown by
// setup get, new values handed to it by setup set, and unusable files refused before the
// machine powers on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"

namespace cli {
namespace {

using tool::Json;

// Puts the area size ahead of the caller's arguments, so two runs on one sandbox open the same
// flash layout. The caller's own list can still start with global options such as --settings. The
// input text is what a `script -` command reads.
ToolResult Vs(const ToolSandbox& box, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
  return box.Run(args, input);
}

// Writes the text byte for byte, so JSON that is broken on purpose reaches the tool as it stands.
std::filesystem::path SettingsFile(const ToolSandbox& box, const std::string& name, const std::string& json) {
  return box.Write(name, std::vector<std::uint8_t>(json.begin(), json.end()));
}

// The `before` options go ahead of --json and the command word, which is where --settings belongs.
// A failed run is recorded but does not stop the function, so the parse below still runs on
// whatever was printed.
std::uint64_t FieldValue(const ToolSandbox& box, const std::string& option, const std::vector<std::string>& before) {
  std::vector<std::string> args = before;
  args.insert(args.end(), {"--json", "setup", "get", option});
  const ToolResult r = Vs(box, args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return JsonOf(r.out)["value"].AsUnsigned();
}

TEST(Settings, SetupGetShowsTheProvidersValueOverTheStoredOne) {
  ToolSandbox box;
  // The first value has the width of its one-byte field and is taken. The second is two bytes
  // long; had it been applied, VmdPort[0] would read 7 and not 0.
  const auto file = SettingsFile(box, "settings.json",
                                 R"({"settings": [{"id": "0x8000000100007009", "value": "01"},
                                                  {"id": "0x8000000000007006", "value": "0707"}]})");
  EXPECT_EQ(FieldValue(box, "Setup:CsmSupport", {}), 0u) << "the built-in default";
  // Runs without the file come before and after this one. The first shows that the 1 comes from
  // the provider, the last that it was not saved.
  EXPECT_EQ(FieldValue(box, "Setup:CsmSupport", {"--settings", file.string()}), 1u);
  EXPECT_EQ(FieldValue(box, "SaSetup:VmdPort[0]", {"--settings", file.string()}), 0u)
      << "a 2-byte value for the 31 bytes of VmdPort is left out";
  EXPECT_EQ(FieldValue(box, "Setup:CsmSupport", {}), 0u) << "a read changed nothing stored";
}

// Within one run the provider keeps what it accepted; a refusing provider keeps its own
// value while the store takes the new one.
TEST(Settings, SetupSetHandsTheNewValueToTheProvider) {
  struct Case {
    const char* what;
    bool refuse;
    std::uint64_t shownAfter;  // setup get's value while the provider answers
  };
  // The provider starts at 1 and the script sets 2. Accepting makes the provider answer 2,
  // refusing leaves it at 1; the stored value is 2 in both cases.
  const Case cases[] = {{"accepted", false, 2}, {"refused", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolSandbox box;
    const auto file =
        SettingsFile(box, "settings.json",
                     std::string(R"({"settings": [{"id": "0x8000000100007009", "value": "01", "refuse_writes": )") +
                         (c.refuse ? "true" : "false") + "}]}");
    // Both commands share one script because a second run would load the file afresh and start
    // from 01 again, hiding what the provider accepted.
    const ToolResult r = Vs(box, {"--settings", file.string(), "--json", "script", "-"},
                            "setup set Setup:CsmSupport=2\nsetup get Setup:CsmSupport\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Starting the search at size - 2 steps over the final newline, so the match is the one that
    // ends the line before. With "a\nb\n" it starts at 2, finds index 1 and yields "b\n". With a
    // single line rfind gives npos, and adding 1 wraps to 0, which keeps the whole output.
    const std::string lastLine = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_EQ(JsonOf(lastLine)["value"].AsUnsigned(), c.shownAfter) << r.out;
    // Without --settings no provider answers, so this reads the store itself.
    EXPECT_EQ(FieldValue(box, "Setup:CsmSupport", {}), 2u) << "the write itself stands";
  }
}

TEST(Settings, AnUnusableFileIsRefusedWithTheFlashFileUntouched) {
  struct Case {
    const char* what;
    std::string json;
    std::string reason;
  };
  const Case cases[] = {
      {"not JSON", R"({"settings": [)", "settings file"},
      {"an unknown id", R"({"settings": [{"id": "0x8000000000007001", "value": "01"}]})",
       "knows no setting 0x8000000000007001"},
      {"bad hex", R"({"settings": [{"id": "0x800000000000700B", "value": "0g"}]})", "\"value\" is not hexadecimal"},
      {"odd hex", R"({"settings": [{"id": "0x800000000000700B", "value": "012"}]})", "\"value\" is not hexadecimal"},
      {"an id that is no number", R"({"settings": [{"id": "CsmSupport", "value": "01"}]})", "\"id\" is not a number"},
      {"an unknown key", R"({"settings": [{"id": "0x800000000000700B", "value": "01", "refuse": true}]})",
       "unknown key \"refuse\""},
      {"a setting named twice",
       R"({"settings": [{"id": "0x800000000000700B", "value": "01"}, {"id": "0x800000000000700B", "value": "02"}]})",
       "named twice"},
  };
  ToolSandbox box;
  // A first run leaves an nvram.bin behind, so there is a snapshot to compare each refused run
  // with.
  ASSERT_EQ(Vs(box, {"list"}).exitCode, 0);
  const std::vector<std::uint8_t> flash = box.Read("nvram.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = SettingsFile(box, "bad.json", c.json);
    // A set is used because it would alter the flash if it ran: the stored default is 0 and this
    // asks for 1.
    const ToolResult r = Vs(box, {"--settings", file.string(), "setup", "set", "Setup:CsmSupport=1"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(box.Read("nvram.bin"), flash);
  }
  // This path was never written, so the failure is in reading the file and not in its contents.
  const ToolResult r = Vs(box, {"--settings", box.Path("missing.json").string(), "list"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot read settings file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace cli
