// The reset to defaults that start-up flag bit 1 asks for at every boot: it rewrites the store
// only when the reset changes something, with one area as with a backup area.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"

namespace cli {
namespace {

using tool::Json;

struct Layout {
  const char* what;
  std::vector<std::string> options;
};

TEST(StartupReset, AStoreTheResetWouldNotChangeIsNeitherErasedNorProgrammed) {
  const Layout layouts[] = {{"one area", {}}, {"a main and a backup area", {"--backup"}}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    ToolSandbox box;
    const auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), layout.options.begin(), layout.options.end());
      args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
      return box.Run(args);
    };
    // A command that only reads keeps what the boot changed only when asked to.
    const auto rebootWithReset = [&](const std::string& var) {
      const ToolResult r = run({"--startup-flags", "2", "--save", "--stats", "--json", "get", var});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      return std::pair{JsonOf(r.out), LastJsonLine(r.err)};
    };
    // Kept by the reset: it has no default.
    ASSERT_EQ(run({"set", TestVar("Kept"), "--attrs", "NV,BS", "--data", "01"}).exitCode, 0);
    ASSERT_EQ(run({"set", "Lang", "--attrs", "NV,BS,RT", "--utf8", "fra"}).exitCode, 0);

    // The first reset takes "Lang" back to its default.
    auto [lang, counters] = rebootWithReset("Lang");
    EXPECT_EQ(lang["data"].AsString(), "656e67");
    EXPECT_GT(counters["writes"].AsUnsigned(), 0u);

    // Every later one finds nothing to change.
    for (int boot = 0; boot < 2; ++boot) {
      std::tie(lang, counters) = rebootWithReset("Lang");
      EXPECT_EQ(lang["data"].AsString(), "656e67");
      EXPECT_EQ(counters["writes"].AsUnsigned(), 0u) << "boot " << boot;
      EXPECT_EQ(counters["erases"].AsUnsigned(), 0u) << "boot " << boot;
    }
    const auto [kept, keptCounters] = rebootWithReset(TestVar("Kept"));
    EXPECT_EQ(kept["data"].AsString(), "01");
    EXPECT_EQ(keptCounters["writes"].AsUnsigned(), 0u);
  }
}

}  // namespace
}  // namespace cli
