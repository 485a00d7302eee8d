// Phases of a boot as the tool reaches them: variable locks taken before ready-to-lock and
// enforced after it, and the runtime-only view after the end-of-boot request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"

namespace cli {
namespace {

using tool::Json;

// Runs `lines` as one script with --json and answers one JSON value per line; the script
// exits 1 exactly when a line answered a firmware error.
std::vector<Json> Script(const ToolSandbox& box, const std::vector<std::string>& options,
                         const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  box.Write("phase.txt", std::vector<std::uint8_t>(text.begin(), text.end()));
  std::vector<std::string> args = {"--area-size", TEST_AREA_SIZE, "--json"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"script", "phase.txt"});
  const ToolResult r = box.Run(args);
  const std::vector<Json> values = JsonLines(r.out);
  EXPECT_EQ(r.exitCode, ScriptExitStatus(values)) << r.err;
  return values;
}

std::vector<std::string> Statuses(const std::vector<Json>& values) {
  std::vector<std::string> statuses;
  for (const Json& v : values) statuses.push_back(v.Find("status") ? v["status"].AsString() : "value");
  return statuses;
}

using Names = std::vector<std::string>;

TEST(Phases, ALockTakenBeforeReadyToLockProtectsTheVariableAfterIt) {
  ToolSandbox box;
  const std::string set = "set " + TestVar("Locked") + " --attrs NV,BS,RT --data ";
  EXPECT_EQ(Statuses(Script(box, {},
                            {set + "01", "lock " + TestVar("Locked"), set + "02", "ready-to-lock", set + "03",
                             "lock " + TestVar("Other"), "get " + TestVar("Locked")})),
            (Names{"EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS", "EFI_WRITE_PROTECTED",
                   "EFI_ACCESS_DENIED", "value"}));
  EXPECT_EQ(Script(box, {}, {"get " + TestVar("Locked")})[0]["data"].AsString(), "02");

  // EFI_SMM_VARIABLE_PROTOCOL is not bound by the lock list; the other ways are.
  const std::vector<std::string> locked = {"lock " + TestVar("Locked"), "ready-to-lock", set + "04"};
  const struct {
    const char* via;
    const char* status;
  } vias[] = {{"smi", "EFI_WRITE_PROTECTED"},
              {"smm", "EFI_SUCCESS"},
              {"comm", "EFI_WRITE_PROTECTED"},
              {"runtime", "EFI_WRITE_PROTECTED"}};
  for (const auto& v : vias) {
    EXPECT_EQ(Statuses(Script(box, {"--via", v.via}, locked))[2], v.status) << v.via;
  }
}

TEST(Phases, LocksDoNotOutliveTheirBoot) {
  ToolSandbox box;
  const std::string set = "set " + TestVar("Locked") + " --attrs NV,BS,RT --data 01";
  EXPECT_EQ(Statuses(Script(box, {}, {"lock " + TestVar("Locked"), "ready-to-lock", set, "reboot", set})),
            (Names{"EFI_SUCCESS", "EFI_SUCCESS", "EFI_WRITE_PROTECTED", "EFI_SUCCESS", "EFI_SUCCESS"}));
  // --phase applies to every boot of the run: a lock request is refused from the start.
  EXPECT_EQ(Statuses(Script(box, {"--phase", "locked"},
                            {"lock " + TestVar("Locked"), "reboot", "lock " + TestVar("Locked")})),
            (Names{"EFI_ACCESS_DENIED", "EFI_SUCCESS", "EFI_ACCESS_DENIED"}));
}

TEST(Phases, AfterEndOfBootOnlyRuntimeVariablesAreSeenUnlessTheCheckIsLifted) {
  ToolSandbox box;
  ASSERT_EQ(Statuses(Script(box, {},
                            {"set " + TestVar("BootOnly") + " --attrs NV,BS --data 01",
                             "set " + TestVar("Runtime") + " --attrs NV,BS,RT --data 02"})),
            (Names{"EFI_SUCCESS", "EFI_SUCCESS"}));
  const std::vector<std::string> reads = {"get " + TestVar("BootOnly"), "get " + TestVar("Runtime")};
  EXPECT_EQ(Statuses(Script(box, {"--phase", "runtime"}, reads)), (Names{"EFI_NOT_FOUND", "value"}));

  std::vector<std::string> lines = {"end-of-boot"};
  lines.insert(lines.end(), reads.begin(), reads.end());
  lines.insert(lines.end(), {"set " + TestVar("Late") + " --attrs NV,BS --data 03", "runtime-access off"});
  lines.insert(lines.end(), reads.begin(), reads.end());
  lines.insert(lines.end(), {"set " + TestVar("Late") + " --attrs NV,BS --data 03", "runtime-access on"});
  lines.insert(lines.end(), reads.begin(), reads.end());
  EXPECT_EQ(Statuses(Script(box, {}, lines)),
            (Names{"EFI_SUCCESS", "EFI_NOT_FOUND", "value", "EFI_INVALID_PARAMETER", "EFI_SUCCESS", "value", "value",
                   "EFI_SUCCESS", "EFI_SUCCESS", "EFI_NOT_FOUND", "value"}));

  // A variable without runtime access is hidden from the walk too.
  const ToolResult list = box.Run({"--phase", "runtime", "--json", "list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const std::string out = list.out;
  EXPECT_EQ(out.find("\"BootOnly\""), std::string::npos);
  EXPECT_NE(out.find("\"Runtime\""), std::string::npos);
}

}  // namespace
}  // namespace cli
