// The flash image file: made erased when missing, its layout kept, refused untouched when it
// does not fit its areas, saved only when a run changed it; the counters of --stats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"

namespace cli {
namespace {

using tool::Json;

ino_t Inode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(FlashFile, ANewFileIsMadeAtTheAreaSizeAndKeepsItsLayoutAfter) {
  ToolSandbox box;
  ASSERT_EQ(box.Run({"--area-size", "0x8000", "list"}).exitCode, 0);
  EXPECT_EQ(box.Read("nvram.bin").size(), 0x8000u);
  // Without --area-size the file's own size is the area.
  ToolResult r = box.Run({"--json", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(JsonOf(r.out)["maximum_storage"].AsUnsigned(), 0x8000u);

  ASSERT_EQ(box.Run({"--flash", "pair.bin", "--area-size", "0x8000", "--backup", "list"}).exitCode, 0);
  EXPECT_EQ(box.Read("pair.bin").size(), 0x10000u);
  r = box.Run({"--flash", "pair.bin", "--backup", "--json", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(JsonOf(r.out)["maximum_storage"].AsUnsigned(), 0x8000u);

  EXPECT_EQ(box.Run({"--area-size", "0x1234", "--flash", "odd.bin", "list"}).exitCode, 2);
  EXPECT_FALSE(std::filesystem::exists(box.Path("odd.bin")));
}

TEST(FlashFile, AFileThatDoesNotFitItsAreasIsRefusedAndLeftAsItIs) {
  ToolSandbox box;
  ASSERT_EQ(box.Run({"--flash", "one.bin", "--area-size", "0x8000", "list"}).exitCode, 0);
  ASSERT_EQ(box.Run({"--flash", "two.bin", "--area-size", "0x8000", "--backup", "list"}).exitCode, 0);
  box.Write("ragged.bin", std::vector<std::uint8_t>(0x8001, 0xFF));
  box.Write("empty.bin", {});
  std::filesystem::create_directory(box.Path("folder.bin"));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--flash", "one.bin", "--area-size", "0x10000"}, "not one area of 0x10000 bytes"},
      {{"--flash", "one.bin", "--backup"}, "is 0x8000 bytes long, not 0x4000"},
      {{"--flash", "two.bin"}, "needs --backup"},
      {{"--flash", "ragged.bin"}, "not one area"},
      {{"--flash", "empty.bin"}, "not one area"},
      {{"--flash", "folder.bin"}, "cannot read flash file"},
  };
  for (const Case& c : cases) {
    const std::string file = c.args[1];
    const std::vector<std::uint8_t> before = file == "folder.bin" ? std::vector<std::uint8_t>{} : box.Read(file);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"set", TestVar("X"), "--attrs", "NV,BS", "--data", "01"});
    const ToolResult r = box.Run(args);
    EXPECT_EQ(r.exitCode, 2) << file;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (file != "folder.bin") {
      EXPECT_EQ(box.Read(file), before) << file;
    }
  }
}

TEST(FlashFile, OnlyARunThatChangedTheFlashWritesTheFile) {
  ToolSandbox box;
  ASSERT_EQ(box.Run({"--area-size", "0x8000", "list"}).exitCode, 0);
  const ino_t made = Inode(box.Path("nvram.bin"));
  ASSERT_EQ(box.Run({"get", "Timeout"}).exitCode, 0);
  ASSERT_EQ(box.Run({"list"}).exitCode, 0);
  ASSERT_EQ(box.Run({"set", TestVar("Volatile"), "--attrs", "BS,RT", "--data", "01"}).exitCode, 0);
  EXPECT_EQ(Inode(box.Path("nvram.bin")), made);
  ASSERT_EQ(box.Run({"set", TestVar("Stored"), "--attrs", "NV,BS", "--data", "01"}).exitCode, 0);
  EXPECT_NE(Inode(box.Path("nvram.bin")), made);
  EXPECT_FALSE(std::filesystem::exists(box.Path("nvram.bin.tmp")));
}

TEST(FlashFile, StatsGiveTheFlashCountersOfTheRunOnStandardError) {
  ToolSandbox box;
  ToolResult r = box.Run({"--area-size", "0x8000", "--stats", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json first = LastJsonLine(r.err);
  const std::vector<std::string> keys = {"reads", "writes", "erases", "bytes_read", "bytes_programmed",
                                         "blocks_erased"};
  ASSERT_EQ(first.Size(), keys.size()) << r.err;
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(first.AsObject()[i].first, keys[i]);
  // The first boot formats the area and rebuilds it from the defaults.
  EXPECT_GT(first["writes"].AsUnsigned(), 0u);
  EXPECT_GT(first["blocks_erased"].AsUnsigned(), 0u);

  r = box.Run({"--stats", "get", "Timeout"});
  const Json reading = LastJsonLine(r.err);
  EXPECT_GT(reading["reads"].AsUnsigned(), 0u);
  EXPECT_GE(reading["bytes_read"].AsUnsigned(), 0x8000u);
  EXPECT_EQ(reading["writes"].AsUnsigned(), 0u);
  EXPECT_EQ(reading["erases"].AsUnsigned(), 0u);

  r = box.Run({"--stats", "set", TestVar("X"), "--attrs", "NV,BS", "--data", "0102"});
  const Json writing = LastJsonLine(r.err);
  EXPECT_GT(writing["writes"].AsUnsigned(), 0u);
  EXPECT_GT(writing["bytes_programmed"].AsUnsigned(), 2u);
  EXPECT_EQ(writing["blocks_erased"].AsUnsigned(), 0u);
}

}  // namespace
}  // namespace cli
