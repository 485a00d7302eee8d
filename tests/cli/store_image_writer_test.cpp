// The tool's writer of store images: an authenticated head record byte for byte, and what
// the driver's readers take from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/guids.h"
#include "tools/varstore/store_image_writer.h"
#include "tools/varstore/text.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"

namespace cli {
namespace {

TEST(StoreImageWriter, AnAuthenticatedHeadCarriesItsTimeStampAndKeyDigest) {
  tool::StoreImageWriter writer;
  tool::StoreAuth auth;
  auth.count = 0x0102030405060708;
  auth.keyHash.fill(0xCD);
  std::string error;
  ASSERT_TRUE(writer.Add(tool::StoreVariable{u"Ab", EFI_GLOBAL_VARIABLE_GUID, 0x27, {0x11}}, auth, &error)) << error;
  std::vector<std::uint8_t> image = writer.Image();
  // "NVAR", Size 58, Next none, Flags VALID|AUTH|EXT_HEADER|ASCII_NAME|RUNTIME, GUID index 0,
  // "Ab\0", the data, then ExtFlags 0x20, AuthCount, AuthKeyHash and ExtSize 43.
  std::string want =
      "4e5641523a00ffffffd3"
      "00"
      "416200"
      "11"
      "20"
      "0807060504030201";
  for (int i = 0; i < 32; ++i) want += "cd";
  want += "2b00";
  EXPECT_EQ(tool::HexLower(image.data(), 58), want);

  NvramStore store;
  store.Image = image.data();
  store.ImageSize = image.size();
  store.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  NvramStoreInit(&store);
  NvramFindFreeSpace(&store);
  const UINT8* head = NvramFirstVariable(&store);
  ASSERT_NE(head, nullptr);
  UINT32 attributes = 0;
  ASSERT_EQ(NvarGetAttributes(head, &store, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, 0x27u);
  NvarAuthInfo info{};
  ASSERT_EQ(NvarGetAuthInfo(head, &store, &info), EFI_SUCCESS);
  EXPECT_EQ(info.AuthCount, auth.count);
  EXPECT_EQ(info.AuthKeyHash[0], 0xCD);
  EXPECT_EQ(info.AuthKeyHash[31], 0xCD);
  UINTN size = 0;
  const UINT8* data = NvarGetData(head, 3, &store, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(data[0], 0x11);

  // The time stamp belongs to a time-based authenticated variable only, and AT only with one.
  EXPECT_FALSE(writer.Add(tool::StoreVariable{u"Plain", EFI_GLOBAL_VARIABLE_GUID, 0x07, {}}, auth, &error));
  EXPECT_FALSE(writer.Add(tool::StoreVariable{u"Bare", EFI_GLOBAL_VARIABLE_GUID, 0x27, {}}, &error));
  EXPECT_EQ(writer.Records(), 1u);
  // Laid into a room too small for the records, the GUID table and the gap: nothing.
  EXPECT_TRUE(writer.Image(image.size() - 1).empty());
  EXPECT_EQ(writer.Image(image.size() + 32).size(), image.size() + 32);
}

}  // namespace
}  // namespace cli
