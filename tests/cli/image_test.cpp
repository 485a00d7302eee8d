// --image DIR: the tool boots the images it is given, and refuses, before it powers on a
// machine, a folder whose images are missing or that the loader will not load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/pe_format.h"
#include "platform/little_endian.h"
#include "tests/cli/tool_runner.h"

namespace cli {
namespace {

std::vector<std::uint8_t> BuiltImage(const std::string& name) {
  std::ifstream in(std::filesystem::path(VARSTORE_IMAGE_DIR) / name, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Image, TheBuiltImagesServeVariablesAndSetupMaps) {
  ToolSandbox box;
  const std::string dir = VARSTORE_IMAGE_DIR;
  ToolResult r = box.Run({"--image", dir, "set", "Greeting-5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "--attrs",
                          "NV,BS,RT", "--utf8", "hello"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // In the suite's plain run this boot is of the drivers linked into the tool: they read what
  // the images wrote to the flash file.
  r = box.Run({"get", "Greeting-5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60", "--out", "greeting.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(box.Read("greeting.bin"), std::vector<std::uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  r = box.Run({"--image", dir, "setup", "get", "Setup:BootTimeout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("BootTimeout"), std::string::npos) << r.out;
}

TEST(Image, AFolderWithoutAnImageOrWithABrokenOneIsAUsageError) {
  ToolSandbox box;
  std::filesystem::create_directory(box.Path("empty"));
  std::filesystem::create_directory(box.Path("broken"));
  std::vector<std::uint8_t> varStore = BuiltImage("VarStoreSmm.efi");
  box.Write("broken/SetupMapSmm.efi", BuiltImage("SetupMapSmm.efi"));
  // The machine field: an image for another processor.
  const std::size_t pe = LoadLe32(&varStore[host::PE_DOS_LFANEW]);
  StoreLe16(&varStore[pe + host::PE_SIGNATURE_SIZE + host::PE_COFF_MACHINE], 0x014C);
  box.Write("broken/VarStoreSmm.efi", varStore);

  struct Case {
    const char* dir;
    const char* message;
  };
  for (const Case& c : {Case{"empty", "cannot read image empty/VarStoreSmm.efi"},
                        Case{"broken", "image broken/VarStoreSmm.efi refused: the machine is not x86-64 (AMD64)"}}) {
    const ToolResult r = box.Run({"--image", c.dir, "list"});
    EXPECT_EQ(r.exitCode, 2) << c.dir;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Refused before the machine powered on: no flash file was made.
    EXPECT_FALSE(std::filesystem::exists(box.Path("nvram.bin"))) << c.dir;
  }
}

}  // namespace
}  // namespace cli
