// A single-area flash file whose State byte no load accepts: the rewrite that re-creates the
// store leaves it usable, so writes succeed and later boots keep what was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "varstore/store/store_area.h"

namespace cli {
namespace {

using tool::Json;

constexpr std::size_t STATE_OFFSET = STORE_AREA_FV_HEADER_LENGTH + STORE_AREA_FILE_OFFSET_STATE;

TEST(AreaState, AnErasedOrRetiredStateOfTheOnlyAreaBecomesUsableAgain) {
  struct Case {
    const char* what;
    std::uint8_t stored;
  } cases[] = {{"erased", 0xFF}, {"still being built", STORE_AREA_STORED_BUILDING}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolSandbox box;
    const auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
      return box.Run(args);
    };
    ASSERT_EQ(run({"set", TestVar("Kept"), "--attrs", "NV,BS", "--data", "01"}).exitCode, 0);
    std::vector<std::uint8_t> file = box.Read("nvram.bin");
    ASSERT_EQ(file.at(STATE_OFFSET), STORE_AREA_STORED_IN_USE) << "the State byte of a fresh file";
    file[STATE_OFFSET] = c.stored;
    box.Write("nvram.bin", file);

    // The boot re-creates the store; the write after it lands in a usable area.
    ToolResult r = run({"set", TestVar("Kept"), "--attrs", "NV,BS", "--data", "02"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(box.Read("nvram.bin").at(STATE_OFFSET), STORE_AREA_STORED_IN_USE);

    r = run({"--stats", "--json", "get", TestVar("Kept")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(JsonOf(r.out)["data"].AsString(), "02");
    const Json counters = LastJsonLine(r.err);
    EXPECT_EQ(counters["writes"].AsUnsigned(), 0u) << "the next boot rebuilds nothing";
    EXPECT_EQ(counters["erases"].AsUnsigned(), 0u);
  }
}

}  // namespace
}  // namespace cli
