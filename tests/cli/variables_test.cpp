// The variable commands end to end: what one run writes, the next boot reads back, through
// every interface --via offers, in text and in JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "tools/varstore/command_table.h"
#include "tools/varstore/defaults_file.h"

namespace cli {
namespace {

using tool::Json;

// The area size goes in front because it is an option of the tool, not of the command. Each call
// is a process of its own, so nothing held in memory carries over from one call to the next.
ToolResult Vs(const ToolSandbox& box, std::vector<std::string> args) {
  args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
  return box.Run(args);
}

// Uses EXPECT because gtest's fatal assertions need a function returning void; after a failed get
// the output is still parsed, and the caller's own checks go on.
Json GetJson(const ToolSandbox& box, const std::string& var, const std::string& via = "smi") {
  const ToolResult r = Vs(box, {"--via", via, "--json", "get", var});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return JsonOf(r.out);
}

// The result points into the list, so callers keep the parsed Json in a variable before reading
// through it. Only the name is compared: of two variables with one name and different GUIDs, the
// first listed is returned.
const Json* Listed(const Json& list, const std::string& name) {
  for (const Json& v : list.AsArray()) {
    if (v["name"].AsString() == name) return &v;
  }
  return nullptr;
}

TEST(Variables, AWriteSurvivesTheRebootOfTheNextRun) {
  ToolSandbox box;
  ToolResult r = Vs(box, {"set", TestVar("Greeting"), "--attrs", "NV,BS,RT", "--utf8", "hello"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without --json a successful set prints nothing.
  EXPECT_EQ(r.out, "");

  const Json got = GetJson(box, TestVar("Greeting"));
  EXPECT_EQ(got["name"].AsString(), "Greeting");
  EXPECT_EQ(got["guid"].AsString(), TEST_GUID);
  // 7 is NV (1), BS (2) and RT (4) together.
  EXPECT_EQ(got["attributes"].AsUnsigned(), 7u);
  EXPECT_EQ(got["size"].AsUnsigned(), 5u);
  // These are the five letters of hello and no more: --utf8 adds no terminating NUL.
  EXPECT_EQ(got["data"].AsString(), "68656c6c6f");

  r = Vs(box, {"--json", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json list = JsonOf(r.out);
  const Json* listed = Listed(list, "Greeting");
  ASSERT_NE(listed, nullptr) << r.out;
  EXPECT_EQ((*listed)["size"].AsUnsigned(), 5u);
  EXPECT_EQ((*listed)["attributes"].AsUnsigned(), 7u);
}

TEST(Variables, EveryInterfaceReadsWhatEveryOtherWrote) {
  ToolSandbox box;
  // All four writes come first, then each interface reads all four variables, sixteen reads in
  // separate runs. An interface that could find only its own writes would pass four of them and
  // fail the rest.
  const std::vector<std::string> vias = {"smi", "smm", "comm", "runtime"};
  for (const std::string& via : vias) {
    const ToolResult r =
        Vs(box, {"--via", via, "set", TestVar("By_" + via), "--attrs", "NV,BS,RT", "--data", "c0ffee"});
    ASSERT_EQ(r.exitCode, 0) << via << ": " << r.err;
  }
  for (const std::string& reader : vias) {
    // GetJson's own failure messages do not name the interface, so the trace adds it.
    SCOPED_TRACE("read through " + reader);
    for (const std::string& writer : vias) {
      EXPECT_EQ(GetJson(box, TestVar("By_" + writer), reader)["data"].AsString(), "c0ffee");
    }
    const ToolResult list = Vs(box, {"--via", reader, "--json", "list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const Json listed = JsonOf(list.out);
    for (const std::string& writer : vias) EXPECT_NE(Listed(listed, "By_" + writer), nullptr);
    const ToolResult info = Vs(box, {"--via", reader, "--json", "info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(JsonOf(info.out)["maximum_storage"].AsUnsigned(), 0x8000u);
  }
}

TEST(Variables, DataComesFromHexFilesAndTextsAndAppendsAndDeletesAsAsked) {
  ToolSandbox box;
  box.Write("blob.bin", {0x00, 0xFF, 0x10});
  // Spaces and a colon between the hex digits are dropped. The UTF-16 row gives 41 00 for A, e9 00
  // for the accented letter and 00 00 for a terminating NUL; the UTF-8 row gives 41 and c3 a9 with
  // no NUL.
  struct Case {
    std::vector<std::string> source;
    std::string data;
  } cases[] = {
      {{"--data", "01 02:0a"}, "01020a"},
      {{"--data-file", "blob.bin"}, "00ff10"},
      {{"--utf16", "A\u00e9"}, "4100e9000000"},
      {{"--utf8", "A\u00e9"}, "41c3a9"},
  };
  // Every row writes the same variable, so each set after the first also replaces data of another
  // source. The order of rows matters: the last one leaves 41c3a9, which the append after the loop
  // extends.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set", TestVar("Data"), "--attrs", "nv,bs"};
    args.insert(args.end(), c.source.begin(), c.source.end());
    ASSERT_EQ(Vs(box, args).exitCode, 0) << c.source[0];
    const Json got = GetJson(box, TestVar("Data"));
    EXPECT_EQ(got["data"].AsString(), c.data) << c.source[0];
    EXPECT_EQ(got["attributes"].AsUnsigned(), 3u);
  }

  // Attributes may be given as a number as well: 3 is NV and BS, the same set the rows above spell
  // in lower case. The append has to match what is stored.
  ASSERT_EQ(Vs(box, {"append", TestVar("Data"), "--attrs", "3", "--data", "ab"}).exitCode, 0);
  EXPECT_EQ(GetJson(box, TestVar("Data"))["data"].AsString(), "41c3a9ab");

  ASSERT_EQ(Vs(box, {"--json", "delete", TestVar("Data")}).out, "{\"status\":\"EFI_SUCCESS\"}\n");
  ToolResult r = Vs(box, {"get", TestVar("Data")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("EFI_NOT_FOUND"), std::string::npos) << r.err;
  // With --json the failure is reported on standard output as a status object, while the exit code
  // stays 1 as in text mode.
  r = Vs(box, {"--json", "get", TestVar("Data")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(JsonOf(r.out)["status"].AsString(), "EFI_NOT_FOUND");
}

TEST(Variables, TextOutputNamesEachVariableAndDumpsItsData) {
  ToolSandbox box;
  // Nothing has been set in this sandbox, so the variable found here comes from the built-in
  // defaults.
  ToolResult r = Vs(box, {"list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c  NV,BS,RT  2\n"), std::string::npos) << r.out;

  r = Vs(box, {"get", "Timeout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The whole output is compared, down to the column padding of the dump. The two bytes are the
  // 16-bit value 5, low byte first, and both show as dots because neither is printable.
  EXPECT_EQ(r.out,
            "Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c  NV,BS,RT  2\n"
            "00000000  05 00                                             |..|\n");

  // A relative file name lands in the sandbox, since Exec makes that the child's working
  // directory; Read then finds it there.
  r = Vs(box, {"get", "Timeout", "--out", "timeout.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(box.Read("timeout.bin"), (std::vector<std::uint8_t>{0x05, 0x00}));

  r = Vs(box, {"info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A find from the end limited to position 0 matches only at the start, so this asks whether the
  // output begins with the line.
  EXPECT_EQ(r.out.rfind("maximum_storage        0x8000\n", 0), 0u) << r.out;
}

TEST(Variables, QueryVariableInfoAnswersForTheStoreTheAttributesChoose) {
  ToolSandbox box;
  // Without --attrs the query answers for the non-volatile store, here 0x8000 bytes; BS,RT without
  // NV selects the volatile one, with 0x10000.
  const Json persistent = JsonOf(Vs(box, {"--json", "info"}).out);
  const Json volatileStore = JsonOf(Vs(box, {"--json", "info", "--attrs", "BS,RT"}).out);
  EXPECT_EQ(persistent["maximum_storage"].AsUnsigned(), 0x8000u);
  // Strictly less, because part of the space is already taken before any test variable is written.
  EXPECT_LT(persistent["remaining_storage"].AsUnsigned(), 0x8000u);
  EXPECT_EQ(volatileStore["maximum_storage"].AsUnsigned(), 0x10000u);

  // 2000 hex digits make 1000 bytes of data. The remaining space must shrink by at least that
  // much, and not by exactly that much, because the name and the record's own fields need room
  // too.
  ASSERT_EQ(Vs(box, {"set", TestVar("Big"), "--attrs", "NV,BS", "--data", std::string(2000, 'a')}).exitCode, 0);
  const Json after = JsonOf(Vs(box, {"--json", "info"}).out);
  EXPECT_LE(after["remaining_storage"].AsUnsigned(), persistent["remaining_storage"].AsUnsigned() - 1000);
}

TEST(Variables, TheBuiltInDefaultsHoldGlobalAndSetupVariables) {
  ToolSandbox box;
  const ToolResult r = Vs(box, {"--json", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json list = JsonOf(r.out);
  struct Expected {
    const char* name;
    const char* guid;
    std::uint64_t size;
  } expected[] = {
      {"Timeout", "8be4df61-93ca-11d2-aa0d-00e098032b8c", 2},
      {"Lang", "8be4df61-93ca-11d2-aa0d-00e098032b8c", 3},
      {"PlatformLang", "8be4df61-93ca-11d2-aa0d-00e098032b8c", 6},
      {"BootOrder", "8be4df61-93ca-11d2-aa0d-00e098032b8c", 2},
      {"Setup", "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", 3356},
      {"CpuSetup", "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", 962},
      {"MeSetup", "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", 55},
      {"SaSetup", "72c5e28c-7783-43a1-8767-fad73fccafa4", 1434},
      {"PchSetup", "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", 2049},
  };
  // Attributes are the same for every row, so they are checked here rather than kept in the table.
  // The sizes are exact byte counts, so a change to a built-in default's layout shows up here.
  for (const Expected& e : expected) {
    const Json* v = Listed(list, e.name);
    ASSERT_NE(v, nullptr) << e.name;
    EXPECT_EQ((*v)["guid"].AsString(), e.guid) << e.name;
    EXPECT_EQ((*v)["size"].AsUnsigned(), e.size) << e.name;
    EXPECT_EQ((*v)["attributes"].AsUnsigned(), 7u) << e.name;
  }
  // The text en-US in five bytes and a NUL, which makes the 6 bytes the table expects.
  EXPECT_EQ(GetJson(box, "PlatformLang")["data"].AsString(), "656e2d555300");
  // A global variable is written back with the attributes the defaults gave it.
  EXPECT_EQ(Vs(box, {"set", "Timeout", "--attrs", "NV,BS,RT", "--data", "0a00"}).exitCode, 0);
  EXPECT_EQ(GetJson(box, "Timeout")["data"].AsString(), "0a00");
}

TEST(Variables, ADefaultsFileGivenReplacesTheBuiltInSet) {
  ToolSandbox box;
  tool::DefaultsDefinition spec;
  // The GUID is spelled as its fields, the 7 is NV, BS and RT, and the data is the single byte 9.
  spec.standard = {{u"Only", {0x5e1f0c2a, 0x7d3b, 0x4c9e, {0x8a, 0x61, 0x0b, 0x2d, 0x3c, 0x4e, 0x5f, 0x60}}, 7, {9}}};
  std::string error;
  const auto file = tool::BuildDefaultsFile(spec, &error);
  ASSERT_TRUE(file) << error;
  box.Write("defaults.bin", *file);
  const ToolResult r = Vs(box, {"--defaults", "defaults.bin", "--json", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json list = JsonOf(r.out);
  // Both checks are needed: finding Only would also succeed if the file were merged with the
  // built-in set, and the missing Timeout rules that out.
  EXPECT_NE(Listed(list, "Only"), nullptr);
  EXPECT_EQ(Listed(list, "Timeout"), nullptr);
}

TEST(Variables, DataComesInTheFormsTheShellOffers) {
  ToolSandbox box;
  const std::string var = TestVar("Forms");
  // A 0x prefix and digits of mixed case are accepted; the output is in lower case without the
  // prefix.
  ASSERT_EQ(Vs(box, {"set", var, "--attrs", "NV,BS", "--data", "0x0a0B"}).exitCode, 0);
  EXPECT_EQ(GetJson(box, var)["data"].AsString(), "0a0b");
  // A file name of - means standard input. The string is built with an explicit length because the
  // zero byte in the middle would end it after one character. Vs has no input parameter, so the
  // sandbox is called directly.
  ASSERT_EQ(box.Run({"set", var, "--attrs", "NV,BS", "--data-file", "-"}, std::string("\x01\x00\xff", 3)).exitCode,
            0);
  EXPECT_EQ(GetJson(box, var)["data"].AsString(), "0100ff");
  const ToolResult raw = box.Run({"get", var, "--out", "-"});
  EXPECT_EQ(raw.exitCode, 0) << raw.err;
  // Raw output is compared whole, so an added newline or a conversion of the zero or ff byte would
  // fail.
  EXPECT_EQ(raw.out, std::string("\x01\x00\xff", 3));

  const ToolResult listed = box.Run({"--json", "list", "--data"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const Json list = JsonOf(listed.out);
  ASSERT_NE(Listed(list, "Forms"), nullptr);
  EXPECT_EQ((*Listed(list, "Forms"))["data"].AsString(), "0100ff");
  EXPECT_EQ((*Listed(list, "Timeout"))["data"].AsString(), "0500");
  const ToolResult text = box.Run({"list", "--data"});
  // In text the dump follows the variable's line, indented by four spaces.
  EXPECT_NE(text.out.find(var + "  NV,BS  3\n    00000000  01 00 ff"), std::string::npos) << text.out;
}

// UEFI deletes on a write with no data or no attributes; the user hears of it when a
// variable was there to delete.
TEST(Variables, ASetThatDeletesSaysSo) {
  ToolSandbox box;
  const std::string var = TestVar("Doomed");
  const struct {
    std::vector<std::string> how;
    const char* says;
  } cases[] = {
      {{"--attrs", "0", "--data", "01"}, "set with attributes 0 deleted "},
      {{"--attrs", "NV,BS", "--data", ""}, "set with empty data deleted "},
  };
  for (const auto& c : cases) {
    // Each round stores the variable anew, because the round before ended with it deleted.
    ASSERT_EQ(Vs(box, {"set", var, "--attrs", "NV,BS", "--data", "01"}).exitCode, 0);
    std::vector<std::string> args = {"set", var};
    args.insert(args.end(), c.how.begin(), c.how.end());
    ToolResult r = Vs(box, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The notice goes to standard error and the exit code stays 0: the deletion is a success the
    // user is told of, not a failure.
    EXPECT_EQ(r.err, "varstore: " + std::string(c.says) + var + "\n");
    EXPECT_EQ(Vs(box, {"get", var}).exitCode, 1);
    // The identical command again: the variable is now gone, so the same arguments must fail with
    // exit code 1 and must not claim a deletion.
    r = Vs(box, args);
    EXPECT_EQ(r.exitCode, 1) << "nothing left to delete";
    EXPECT_EQ(r.err.find("deleted"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Vs(box, {"append", var, "--attrs", "NV,BS", "--data", ""}).err, "")
      << "an append of nothing deletes nothing";
}

TEST(Variables, FirmwareErrorsSayWhyWhereTheToolCanTell) {
  ToolSandbox box;
  const std::string var = TestVar("Typed");
  ASSERT_EQ(Vs(box, {"set", var, "--attrs", "NV,BS,RT", "--data", "01"}).exitCode, 0);
  // Only RT is dropped from the stored attributes; the message names the stored set, so the user
  // can see what to repeat.
  ToolResult r = Vs(box, {"set", var, "--attrs", "NV,BS", "--data", "02"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varstore: EFI_INVALID_PARAMETER: the attributes differ from the stored variable's (NV,BS,RT)\n");
  r = Vs(box, {"--json", "set", var, "--attrs", "NV,BS", "--data", "02"});
  EXPECT_EQ(JsonOf(r.out)["why"].AsString(), "the attributes differ from the stored variable's (NV,BS,RT)");
  // A variable too large for what is left of the store.
  box.Write("big.bin", std::vector<std::uint8_t>(0x7000, 0x11));
  // 0x7000 bytes is below the 0x8000 maximum that info reports, so the case turns on the space
  // left and not on the size of the store.
  r = Vs(box, {"set", TestVar("Huge"), "--attrs", "NV,BS", "--data-file", "big.bin"});
  EXPECT_EQ(r.exitCode, 1);
  // Only the start of the message is compared, up to the parenthesis, so the test does not depend
  // on the details that follow it.
  EXPECT_NE(r.err.find("EFI_OUT_OF_RESOURCES: the store is full ("), std::string::npos) << r.err;
  // A time-based authenticated write whose descriptor carries no valid signature.
  box.Write("update.bin", std::vector<std::uint8_t>(64, 0));
  r = Vs(box, {"set", TestVar("Signed"), "--attrs", "NV,BS,RT,AT", "--data-file", "update.bin"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varstore: EFI_SECURITY_VIOLATION: not accepted as an authenticated write\n");
  // The attribute rules of the global name spaces say which rule refused the write.
  const struct {
    // BootNext lacks NV, and Boot00aF has AT too many; its mixed-case digits still count as a
    // Boot**** name. MyVar has fitting attributes but an unknown name. The db row lacks AT. The
    // last row spells out the GUID because dbz, unlike db, is not a short name that stands for it.
    std::vector<std::string> args;
    const char* why;
  } rules[] = {
      {{"BootNext", "--attrs", "BS,RT"}, "BootNext is a global variable written only with the attributes NV,BS,RT"},
      {{"Boot00aF", "--attrs", "NV,BS,RT,AT"},
       "Boot00aF (Boot****) is a global variable written only with the attributes NV,BS,RT"},
      {{"MyVar", "--attrs", "NV,BS,RT"},
       "the global variable GUID holds only the variables UEFI defines, and MyVar is not one of them"},
      {{"db", "--attrs", "NV,BS,RT"},
       "db of the image security database is written only with the attributes NV,BS,RT,AT"},
      {{"dbz-d719b2cb-3d3a-4596-a3bc-dad00e67656f", "--attrs", "NV,BS,RT,AT"},
       "the image security database holds only db, dbx, dbt and dbr"},
  };
  // Each row gives only the name and the attributes; the command goes in front and one byte of
  // data behind, so the write is never a deletion.
  for (const auto& c : rules) {
    std::vector<std::string> args = {"--json", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--data", "01"});
    r = Vs(box, args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(JsonOf(r.out)["why"].AsString(), c.why) << c.args[0];
  }
}

TEST(Variables, HelpForOneCommandAndTheVersion) {
  ToolSandbox box;
  // Three ways to ask for the same help. In the last one the command line is already a complete
  // get, and -h must still win over running it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help", "get"}, std::vector<std::string>{"get", "--help"},
        std::vector<std::string>{"get", "Timeout", "-h"}}) {
    const ToolResult r = box.Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "usage: varstore [OPTIONS] get VAR [--out FILE|-]\n\n"
              "Reads one variable: its attributes, size and a hex dump of its data.\n\n"
              "options:\n"
              "  --out FILE|-  write the data raw to FILE, or to standard output\n\n"
              "(varstore help lists the options every command takes)\n")
        << testing::PrintToString(args);
  }
  // Every command says what it does, and every option its usage line names is explained.
  for (const tool::CommandRow& row : tool::CommandTable()) {
    EXPECT_FALSE(row.summary.empty()) << row.name;
    std::string explained;
    for (const tool::CommandOptionHelp& option : row.options) explained += option.words + " " + option.what + " ";
    // Cuts each option out of the usage line: from [--out FILE|-] it takes --out, ending at the
    // space. The search goes on two characters later, past the dashes just found. If an option
    // ends the line, end is npos and substr takes the rest.
    for (std::size_t at = row.usage.find("--"); at != std::string::npos; at = row.usage.find("--", at + 2)) {
      const std::size_t end = row.usage.find_first_of(" |]", at);
      const std::string option = row.usage.substr(at, end - at);
      EXPECT_NE(explained.find(option), std::string::npos) << row.name << ": " << option;
    }
  }
  // Only help has run in this sandbox up to here, so the check must stay ahead of any command that
  // boots.
  EXPECT_FALSE(std::filesystem::exists(box.Path("nvram.bin"))) << "help boots nothing";
  const ToolResult version = box.Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("varstore ", 0), 0u) << version.out;
  // Help for an unknown command counts as a usage error, hence 2 and not 1.
  EXPECT_EQ(box.Run({"help", "frob"}).exitCode, 2);
}

TEST(Variables, TextOutputEscapesControlCharactersInNames) {
  ToolSandbox box;
  // The name holds a raw ESC followed by [2J, the sequence that clears a terminal. The set itself
  // accepts it; only the display is under test.
  ASSERT_EQ(Vs(box, {"set", "Evil\x1b[2J-" + std::string(TEST_GUID), "--attrs", "NV,BS", "--data", "01"}).exitCode,
            0);
  const ToolResult r = Vs(box, {"list"});
  EXPECT_NE(r.out.find("Evil\\u001B[2J-" + std::string(TEST_GUID)), std::string::npos) << r.out;
  // Finding the escaped form does not show that the raw byte is absent, so that is checked on its
  // own, for list and for dump.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  const ToolResult dump = Vs(box, {"dump"});
  EXPECT_NE(dump.out.find("Evil\\u001B[2J"), std::string::npos);
  EXPECT_EQ(dump.out.find('\x1b'), std::string::npos);
  const ToolResult json = Vs(box, {"--json", "list"});
  EXPECT_NE(Listed(JsonOf(json.out), "Evil\x1b[2J"), nullptr) << "JSON keeps the name whole";
}

TEST(Variables, UsageErrorsExitTwoAndFirmwareErrorsExitOne) {
  ToolSandbox box;
  // Exit code 2 covers what the tool rejects in its command line, an unreadable data file
  // included; 1 means the firmware answered with an error status. The expected words need only
  // occur somewhere in standard error.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  } cases[] = {
      {{}, 2, "no command"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"--bogus", "list"}, 2, "unknown option"},
      {{"list", "extra"}, 2, "usage: varstore [OPTIONS] list"},
      {{"set", TestVar("X"), "--data", "01"}, 2, "--attrs is required"},
      {{"set", TestVar("X"), "--attrs", "NV,XX", "--data", "01"}, 2, "bad attributes"},
      {{"set", TestVar("X"), "--attrs", "NV,BS", "--data", "0g"}, 2, "not hexadecimal"},
      {{"set", TestVar("X"), "--attrs", "NV,BS", "--data", "01", "--utf8", "a"}, 2, "exactly one"},
      {{"set", TestVar("X"), "--attrs", "NV,BS", "--data-file", "missing.bin"}, 2, "cannot read missing.bin"},
      {{"--via", "pci", "list"}, 2, "bad value for --via"},
      {{"--power-cut-after", "1", "--torn-cut-after", "1", "list"}, 2, "exclude each other"},
      {{"runtime-access", "maybe"}, 2, "on or off"},
      {{"get", "NoSuchVariable"}, 1, "EFI_NOT_FOUND"},
      {{"set", "MyVar", "--attrs", "NV,BS,RT", "--data", "01"}, 1, "EFI_INVALID_PARAMETER"},
  };
  // Vs adds the area size even to the empty row, so the tool is given an option and no command
  // there.
  for (const Case& c : cases) {
    const ToolResult r = Vs(box, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.args) << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << testing::PrintToString(c.args) << "\n" << r.err;
  }
  // Help that was asked for succeeds and goes to standard output, unlike the usage errors above.
  const ToolResult help = box.Run({"help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("set VAR --attrs LIST"), std::string::npos);
  EXPECT_NE(help.out.find("--power-cut-after N"), std::string::npos);
}

}  // namespace
}  // namespace cli
