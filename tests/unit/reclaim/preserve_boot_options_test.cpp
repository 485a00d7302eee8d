/*
 * Runs PreserveBootOptions against in-memory fakes and checks which variables it asks to have
 * copied, and in what order. Each test fills the source map, may script copy results, calls Run
 * and compares the recorded names. The fakes reach that state through gPair, which the fixture
 * sets before a test and clears after it; the context argument is only compared with it.
 */
#include "varstore/update/preserve_boot_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/guids.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The post-step sees its stores only through the two functions it is handed, so the
// tests hand it fakes: a source of global variables and a destination that records.
struct FakePair {
  std::map<std::u16string, std::vector<UINT8>> source;
  std::vector<std::u16string> copied;
  std::map<std::u16string, EFI_STATUS> copyAnswers;  // default: EFI_SUCCESS or EFI_NOT_FOUND
};
FakePair* gPair = nullptr;

EFI_STATUS FakeGet(const void* context, const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                   void* data) {
  EXPECT_EQ(context, gPair) << "the post-step hands on its context";
  EXPECT_TRUE(GuidEqual(guid, &EFI_GLOBAL_VARIABLE_GUID));
  const auto found = gPair->source.find(name);
  if (found == gPair->source.end()) return EFI_NOT_FOUND;
  // The caller's capacity has to be saved first, because the same parameter then carries the
  // needed size back, even when the buffer is too small.
  const UINTN room = *size;
  *size = found->second.size();
  *attributes = 0x07;
  if (room < found->second.size()) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(data, found->second.data(), found->second.size());
  return EFI_SUCCESS;
}

EFI_STATUS FakeCopy(const void* context, const CHAR16* name, const EFI_GUID* guid) {
  EXPECT_EQ(context, gPair) << "the post-step hands on its context";
  EXPECT_TRUE(GuidEqual(guid, &EFI_GLOBAL_VARIABLE_GUID));
  const auto answer = gPair->copyAnswers.find(name);
  // A scripted answer wins over the source map, and an error status records nothing, so
  // EFI_ALREADY_STARTED leaves no trace in the copied list.
  if (answer != gPair->copyAnswers.end()) {
    if (!EfiError(answer->second)) gPair->copied.emplace_back(name);
    return answer->second;
  }
  if (gPair->source.count(name) == 0) return EFI_NOT_FOUND;
  gPair->copied.emplace_back(name);
  return EFI_SUCCESS;
}

// Low byte first, as BootOrder stores its entries: 0x00AB becomes AB 00.
std::vector<UINT8> Order(std::initializer_list<UINT16> entries) {
  std::vector<UINT8> bytes;
  for (UINT16 entry : entries) {
    bytes.push_back(static_cast<UINT8>(entry));
    bytes.push_back(static_cast<UINT8>(entry >> 8));
  }
  return bytes;
}

class PreserveBootOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { gPair = &pair_; }
  void TearDown() override { gPair = nullptr; }
  EFI_STATUS Run() { return PreserveBootOptions(&pair_, FakeGet, FakeCopy); }
  FakePair pair_;
};

TEST_F(PreserveBootOptionsTest, CopiesBootOrderThenEachOptionAndSkipsMissingOnes) {
  // Entry 0x0002 has no variable behind it, so its copy answers EFI_NOT_FOUND and the walk must
  // still reach 0x00AB.
  pair_.source[u"BootOrder"] = Order({0x0001, 0x0002, 0x00AB});
  pair_.source[u"Boot0001"] = {1};
  pair_.source[u"Boot00AB"] = {2};  // upper-case hexadecimal digits
  pair_.source[u"Boot0003"] = {3};  // not named by BootOrder
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_THAT(pair_.copied, ElementsAre(u"BootOrder", u"Boot0001", u"Boot00AB"));
}

TEST_F(PreserveBootOptionsTest, FormatsEveryDigitPosition) {
  // Four different digits per entry: a swapped or dropped one would give a name the source lacks.
  pair_.source[u"BootOrder"] = Order({0xFEDC, 0x1234, 0x0000});
  for (const char16_t* name : {u"BootFEDC", u"Boot1234", u"Boot0000"}) pair_.source[name] = {0};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_THAT(pair_.copied, ElementsAre(u"BootOrder", u"BootFEDC", u"Boot1234", u"Boot0000"));
}

TEST_F(PreserveBootOptionsTest, MissingOrOversizedBootOrderPreservesNothing) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_THAT(pair_.copied, IsEmpty());

  pair_.source[u"BootOrder"] = std::vector<UINT8>(102, 0);  // 51 entries
  pair_.source[u"Boot0000"] = {1};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_THAT(pair_.copied, IsEmpty());

  // All 50 entries are zero and name Boot0000. The fake records repeats, so BootOrder plus 50
  // copies makes 51.
  pair_.source[u"BootOrder"] = std::vector<UINT8>(100, 0);  // 50 entries still fit
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(pair_.copied.size(), 51u);
}

TEST_F(PreserveBootOptionsTest, AlreadyCopiedCountsAsDoneAndOtherErrorsEndTheWalk) {
  pair_.source[u"BootOrder"] = Order({1, 2, 3});
  for (const char16_t* name : {u"Boot0001", u"Boot0002", u"Boot0003"}) pair_.source[name] = {0};
  pair_.copyAnswers[u"BootOrder"] = EFI_ALREADY_STARTED;
  pair_.copyAnswers[u"Boot0001"] = EFI_ALREADY_STARTED;
  pair_.copyAnswers[u"Boot0002"] = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(Run(), EFI_OUT_OF_RESOURCES);
  EXPECT_THAT(pair_.copied, IsEmpty());  // Boot0003 is never asked for

  // Replacing the whole map drops the earlier answers, so the options would now copy if the walk
  // went on past BootOrder's failure.
  pair_.copyAnswers = {{u"BootOrder", EFI_DEVICE_ERROR}};
  EXPECT_EQ(Run(), EFI_DEVICE_ERROR);
  EXPECT_THAT(pair_.copied, IsEmpty());
}

TEST_F(PreserveBootOptionsTest, AnOddSizedBootOrderUsesItsWholeEntries) {
  // Bytes 05 00 form entry 5 and the lone 07 is half an entry. Boot0007 exists so that reading it
  // as 0x0007 would show up as an extra copy.
  pair_.source[u"BootOrder"] = {0x05, 0x00, 0x07};
  pair_.source[u"Boot0005"] = {0};
  pair_.source[u"Boot0007"] = {0};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_THAT(pair_.copied, ElementsAre(u"BootOrder", u"Boot0005"));
}

}  // namespace
