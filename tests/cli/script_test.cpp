// script: one boot for many lines, reboots within it, an outside re-flash, the line each
// result answers, and the exit status: 1 when any line answered a firmware error, 2 for an
// unusable line, found before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"

namespace cli {
namespace {

using tool::Json;

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

ToolResult RunScript(const ToolSandbox& box, const std::string& text, std::vector<std::string> options = {}) {
  box.Write("run.txt", Text(text));
  options.insert(options.begin(), {"--area-size", TEST_AREA_SIZE});
  options.insert(options.end(), {"--json", "script", "run.txt"});
  return box.Run(options);
}

TEST(Script, VolatileVariablesLiveAcrossLinesButNotAcrossAReboot) {
  ToolSandbox box;
  const std::string v = TestVar("Scratch");
  const ToolResult r = RunScript(box,
                                 "# a volatile variable\n"
                                 "set " +
                                     v +
                                     " --attrs BS,RT --utf8 x\n"
                                     "\n"
                                     "get " +
                                     v +
                                     "   # read it back\n"
                                     "reboot\n"
                                     "get " +
                                     v + "\n");
  EXPECT_EQ(r.exitCode, 1) << "the last line answered EFI_NOT_FOUND " << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0]["status"].AsString(), "EFI_SUCCESS");
  EXPECT_EQ(lines[1]["data"].AsString(), "78");
  EXPECT_EQ(lines[1]["attributes"].AsUnsigned(), 6u);
  EXPECT_EQ(lines[2]["status"].AsString(), "EFI_SUCCESS");
  EXPECT_EQ(lines[3]["status"].AsString(), "EFI_NOT_FOUND");
  // Each result carries the line it answers; comments and blank lines count.
  const std::uint64_t numbers[] = {2, 4, 5, 6};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i]["line"].AsUnsigned(), numbers[i]) << r.out;
  // The firmware error of the last line names its line in text mode.
  box.Write("text.txt", Text("get " + v + "\n"));
  const ToolResult text = box.Run({"script", "text.txt"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.err, "varstore: line 1: EFI_NOT_FOUND\n");
}

TEST(Script, WordsAreQuotedAsInAShell) {
  ToolSandbox box;
  const ToolResult r = RunScript(box, "set " + TestVar("Words") + " --attrs NV,BS --utf8 \"two \\\"words\\\"\"\n" +
                                          "set " + TestVar("Raw") + " --attrs 'NV,BS' --utf8 'a # b'\n" + "get " +
                                          TestVar("Words") + "\nget " + TestVar("Raw") + "\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[2]["data"].AsString(), "74776f2022776f72647322");
  EXPECT_EQ(lines[3]["data"].AsString(), "6120232062");
}

TEST(Script, AnUnusableLineStopsTheScriptBeforeAnythingRuns) {
  ToolSandbox box;
  const std::string cases[] = {
      "set " + TestVar("A") + " --attrs NV,BS --data 01\nset " + TestVar("B") + " --attrs NV,BS\n",
      "set " + TestVar("A") + " --attrs NV,BS --data 01\nscript run.txt\n",
      "set " + TestVar("A") + " --attrs NV,BS --data 01\n--flash other.bin list\n",
      "set " + TestVar("A") + " --attrs NV,BS --data 01\nlist --via usb\n",
      "set " + TestVar("A") + " --attrs NV,BS --data 01\nflash-write 0 absent.bin\n",
      "set " + TestVar("A") + " --attrs NV,BS --data 01\nflash-write 0x8000 run.txt\n",
      "set " + TestVar("A") + " --attrs NV,BS --data 01\nflash-write 1x0 run.txt\n",
      "set " + TestVar("A") + " --attrs NV,BS --utf8 \"open\n",
  };
  for (const std::string& text : cases) {
    const ToolResult r = RunScript(box, text);
    EXPECT_EQ(r.exitCode, 2) << text;
    EXPECT_NE(r.err.find("line "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(box.Path("nvram.bin"))) << text;
  }
  const ToolResult missing = box.Run({"script", "nowhere.txt"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot read script nowhere.txt: No such file or directory"), std::string::npos)
      << missing.err;
}

TEST(Script, StandardInputIsAScriptToo) {
  ToolSandbox box;
  const ToolResult r = box.Run({"--area-size", TEST_AREA_SIZE, "--json", "script", "-"},
                               "set " + TestVar("In") + " --attrs NV,BS --data 07\nget " + TestVar("In") + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1]["data"].AsString(), "07");
  const ToolResult both = box.Run({"script", "-"}, "set " + TestVar("In") + " --attrs NV,BS --data-file -\n");
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_NE(both.err.find("line 1: standard input holds the script"), std::string::npos) << both.err;
}

// An outside agent re-flashes the area with an older image of it, marked as freshly built
// (state 0x07): at the next write the driver takes the flash contents and keeps only what
// must survive a re-flash, so a variable written after the old image was taken is gone.
TEST(Script, FlashWriteReflashesBehindTheDriversBackAndTheNextWriteResynchronises) {
  ToolSandbox box;
  ASSERT_EQ(RunScript(box, "set " + TestVar("Kept") + " --attrs NV,BS --data 01\n").exitCode, 0);
  std::vector<std::uint8_t> older = box.Read("nvram.bin");
  // The state byte of the area's store file: volume header (72) + file header byte 23.
  constexpr std::size_t STATE = 72 + 23;
  ASSERT_EQ(older[STATE], 0xF0) << "the area was taken into use";
  older[STATE] = 0xF8;
  box.Write("reflash.bin", older);
  ASSERT_EQ(RunScript(box, "set " + TestVar("Gone") + " --attrs NV,BS --data 02\n").exitCode, 0);

  const ToolResult r = RunScript(box, "get " + TestVar("Gone") +
                                          "\n"
                                          "flash-write 0 reflash.bin\n"
                                          "set " +
                                          TestVar("Trigger") +
                                          " --attrs NV,BS --data 03\n"
                                          "get " +
                                          TestVar("Gone") +
                                          "\n"
                                          "get " +
                                          TestVar("Kept") +
                                          "\n"
                                          "reboot\n"
                                          "get " +
                                          TestVar("Gone") +
                                          "\n"
                                          "get " +
                                          TestVar("Trigger") + "\n");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0]["data"].AsString(), "02");
  EXPECT_EQ(lines[1]["status"].AsString(), "EFI_SUCCESS");
  EXPECT_EQ(lines[2]["status"].AsString(), "EFI_SUCCESS");
  ASSERT_NE(lines[2].Find("dropped"), nullptr) << "the resynchronisation dropped Gone: " << r.out;
  EXPECT_EQ(lines[2]["dropped"].Size(), 1u);
  EXPECT_EQ(lines[2]["dropped"][0]["name"].AsString(), "Gone");
  EXPECT_EQ(lines[3]["status"].AsString(), "EFI_NOT_FOUND");
  EXPECT_EQ(lines[4]["data"].AsString(), "01");
  EXPECT_EQ(lines[6]["status"].AsString(), "EFI_NOT_FOUND");
  EXPECT_EQ(lines[7]["data"].AsString(), "03");
}

// Locks live only inside one boot, so a script is where the interfaces can be compared: the
// SMM protocol is not bound by the lock list, the others are.
TEST(Script, ALineChoosesItsOwnInterface) {
  ToolSandbox box;
  const std::string set = "set " + TestVar("Locked") + " --attrs NV,BS,RT --data 02";
  const ToolResult r = RunScript(box, "set " + TestVar("Locked") +
                                          " --attrs NV,BS,RT --data 01\n"
                                          "lock " +
                                          TestVar("Locked") +
                                          "\n"
                                          "ready-to-lock\n" +
                                          set + " --via smm\n" + set +
                                          "\n"
                                          "--via runtime " +
                                          set +
                                          "\n"
                                          "get " +
                                          TestVar("Locked") + " --via comm\n");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[3]["status"].AsString(), "EFI_SUCCESS");
  EXPECT_EQ(lines[4]["status"].AsString(), "EFI_WRITE_PROTECTED");
  EXPECT_EQ(lines[5]["status"].AsString(), "EFI_WRITE_PROTECTED");
  EXPECT_EQ(lines[6]["data"].AsString(), "02");
  // The text form says why the firmware refused.
  const ToolResult text = box.Run({"--area-size", TEST_AREA_SIZE, "script", "run.txt"});
  EXPECT_NE(text.err.find("line 5: EFI_WRITE_PROTECTED: the variable is locked (this run asked"), std::string::npos)
      << text.err;
}

// A store full of vendor variables: the small write that no longer fits compacts twice, and the
// second compaction drops every variable outside the keep list. The write succeeds; the user
// is told which variables went with it, on standard error and in the line's JSON.
TEST(Script, AWriteThatDroppedOtherVariablesSaysWhichOnes) {
  ToolSandbox box;
  const std::string data(1800, 'a');
  std::string text;
  constexpr int WRITES = 30;
  for (int i = 0; i < WRITES; ++i)
    text += "set " + TestVar("V" + std::to_string(i)) + " --attrs NV,BS --data " + data + "\n";
  text += "get " + TestVar("V0") + "\nget Timeout\n";
  const ToolResult r = RunScript(box, text);
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), WRITES + 2u) << r.out;
  std::size_t reported = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < WRITES; ++i) {
    EXPECT_EQ(lines[i]["status"].AsString(), "EFI_SUCCESS") << i;
    if (const Json* dropped = lines[i].Find("dropped")) {
      ++reported;
      at = i;
      ASSERT_EQ(dropped->Size(), i) << "every vendor variable written before it";
      for (std::size_t k = 0; k < i; ++k) {
        EXPECT_EQ((*dropped)[k]["name"].AsString(), "V" + std::to_string(k));
        EXPECT_EQ((*dropped)[k]["guid"].AsString(), TEST_GUID);
      }
    }
  }
  ASSERT_EQ(reported, 1u) << "the store must fill once " << r.out;
  EXPECT_EQ(lines[WRITES]["status"].AsString(), "EFI_NOT_FOUND") << "V0 went with the compaction";
  EXPECT_EQ(lines[WRITES + 1]["data"].AsString(), "0500") << "a global variable is kept";
  EXPECT_NE(r.err.find("line " + std::to_string(at + 1) + ": the firmware dropped " + std::to_string(at) +
                       " other variables while writing: V0-" + TEST_GUID),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace cli
