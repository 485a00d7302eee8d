// dump without FILE: the stores of the booted machine, the live one from the flash area in
// use and the volatile one as the driver hands it out, against what the services answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"

namespace cli {
namespace {

using tool::Json;

ToolResult Vs(const ToolSandbox& box, std::vector<std::string> args, bool backup = false) {
  if (backup) args.insert(args.begin(), "--backup");
  args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
  return box.Run(args);
}

const Json* Named(const Json& list, const std::string& name) {
  for (const Json& v : list.AsArray()) {
    if (v["name"].AsString() == name) return &v;
  }
  return nullptr;
}

std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

TEST(BootedDump, DescribesTheLiveStoreFromFlashAndTheVolatileStore) {
  ToolSandbox box;
  ASSERT_EQ(Vs(box, {"set", TestVar("Kept"), "--attrs", "NV,BS", "--data", "c0ffee"}).exitCode, 0);

  const ToolResult r = Vs(box, {"--json", "dump"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json dump = JsonOf(r.out);
  EXPECT_EQ(dump["sources"]["live"].AsString(), "flash main area");
  EXPECT_EQ(dump["image"]["size"].AsUnsigned(), 0x8000u);
  const Json* live = Named(dump["stores"], "live");
  ASSERT_NE(live, nullptr) << r.out;
  bool recorded = false;
  for (const Json& record : (*live)["records"].AsArray()) {
    if (record["kind"].AsString() == "variable" && record["name"].AsString() == "Kept") recorded = true;
  }
  EXPECT_TRUE(recorded) << "the variable's record is in the flash image";
  const Json* volatileStore = Named(dump["stores"], "volatile");
  ASSERT_NE(volatileStore, nullptr) << "a boot that wrote nothing volatile keeps the boot-time copy current";
  EXPECT_TRUE((*volatileStore)["image_offset"].IsNull()) << "the volatile store lies in no file";
  EXPECT_EQ((*volatileStore)["flags"].AsUnsigned(), 0u);
  const Json* kept = Named(dump["variables"], "Kept");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ((*kept)["data"].AsString(), "c0ffee");
  EXPECT_EQ((*kept)["store"].AsString(), "live");

  const ToolResult text = Vs(box, {"dump"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out.rfind("live store from the flash main area", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("store volatile"), std::string::npos);
}

// Within one boot a volatile variable exists only in memory; the dump shows it whichever way
// the driver still exposes the volatile store.
TEST(BootedDump, AScriptSeesItsVolatileVariables) {
  ToolSandbox box;
  box.Write("s.txt", Text("set " + TestVar("Fleeting") + " --attrs BS,RT --data 0102\ndump\n"));
  const ToolResult r = Vs(box, {"--json", "script", "s.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const Json& dump = lines[1];
  const Json* inImage = Named(dump["variables"], "Fleeting");
  const Json* listed = dump.Find("volatile_variables") ? Named(dump["volatile_variables"], "Fleeting") : nullptr;
  if (dump["sources"]["volatile"].AsString() == "services") {
    ASSERT_NE(listed, nullptr) << r.out;
    EXPECT_EQ((*listed)["attributes"].AsUnsigned(), 6u);
    EXPECT_EQ((*listed)["data"].AsString(), "0102");
  } else {
    ASSERT_NE(inImage, nullptr) << r.out;
    EXPECT_EQ((*inImage)["store"].AsString(), "volatile");
    EXPECT_EQ((*inImage)["data"].AsString(), "0102");
  }

  const Json after = JsonOf(Vs(box, {"--json", "dump"}).out);
  EXPECT_EQ(Named(after["variables"], "Fleeting"), nullptr) << "gone with the boot";
}

// A compaction with a backup area builds the store in the other area; the dump follows the
// area start-up loads, so it shows the values the services return.
TEST(BootedDump, FollowsTheAreaInUse) {
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "backup" : "one area");
    ToolSandbox box;
    std::string script;
    for (int i = 0; i < 60; ++i) {
      script += "set " + TestVar("Churn" + std::to_string(i % 3)) + " --attrs NV,BS --data " +
                std::string(800, "0123456789abcdef"[i % 16]) + "\n";
    }
    box.Write("workload.txt", Text(script));
    ASSERT_EQ(Vs(box, {"script", "workload.txt"}, backup).exitCode, 0);

    const Json dump = JsonOf(Vs(box, {"--json", "dump"}, backup).out);
    for (int n = 0; n < 3; ++n) {
      const std::string name = "Churn" + std::to_string(n);
      const Json got = JsonOf(Vs(box, {"--json", "get", TestVar(name)}, backup).out);
      const Json* dumped = Named(dump["variables"], name);
      ASSERT_NE(dumped, nullptr) << name;
      EXPECT_EQ((*dumped)["data"].AsString(), got["data"].AsString()) << name;
    }
    // Sixty writes of this size compact the store once.
    EXPECT_EQ(dump["sources"]["live"].AsString(), backup ? "flash backup area" : "flash main area");
  }
}

TEST(BootedDump, TakesNoStartUpFlagsOfItsOwn) {
  ToolSandbox box;
  const ToolResult r = Vs(box, {"dump", "--startup-flags", "1"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("dump without FILE"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace cli
