/*
 * Checks the functions that judge and read single records, from the header up to the name, the
 * data, the attributes and the authentication fields. A test writes records into a StoreImage,
 * often damages some bytes, opens the image as an NvramStore and asks the readers about a record
 * at a known offset. The store reads the image in place, so bytes changed after Open are seen as
 * well. The expected values rest on one layout: Size at offset 4, Next at 6, Flags at 9, the body
 * from 10, and ExtSize in the last two bytes of a record that has an extended area.
 */
#include "varstore/store/nvar_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "store_fixture.h"

namespace {

using fixture::Bytes;
using fixture::Ext;
using fixture::Head;
using fixture::StoreImage;
using fixture::Update;
using namespace storetest;
using storetest::PrintTo;

// The first byte is not zero, so a hash that was read can be told from one left at zero by looking
// at that byte alone.
constexpr std::array<std::uint8_t, 32> KEY_HASH = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// ---- well-formedness ----------------------------------------------------------------

struct ShapeCase {
  const char* What;
  std::function<void(StoreImage&)> Damage;  // applied to an 11-byte update record at offset 0
  bool WellFormed;
  NvarRecordFault Fault;  // the invariant the check names; None exactly when well-formed
};

class RecordShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(RecordShape, FollowsTheInvariants) {
  StoreImage image(64);
  image.Add(Update{.Data = {0x5A}});
  GetParam().Damage(image);
  NvramStore store = Open(image, NV, false);
  // Start-up would end a store whose first record is malformed right there; the invariants
  // are judged with the whole image as room.
  store.RecordsEnd = store.Image + store.ImageSize;
  // The yes-or-no check and the check that names the fault are asked about the same bytes and must
  // agree: a record counts as well-formed exactly when the fault is None.
  EXPECT_EQ(NvarIsRecord(image.Data(), &store), GetParam().WellFormed);
  EXPECT_EQ(NvarCheckRecord(image.Data(), &store), GetParam().Fault);
}

// The record has 10 header bytes and 1 data byte, so 11 is the smallest Size accepted. In the
// 64-byte image a Size or Next of 64 still ends at RecordsEnd, while 65 is one byte too far. Next
// counts from the start of its own record: 11 leads right behind it, 10 leads back into it. An
// erased Size of 0xFFFF is reported as a Size fault and not as PastRecordsEnd. The signature
// 0x5241564F reads "OVAR" in little-endian order, one letter away from "NVAR".
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordShape,
    testing::Values(
        ShapeCase{"an update with one data byte is the smallest record", [](StoreImage&) {}, true,
                  NvarRecordFault::None},
        ShapeCase{"size 10", [](StoreImage& i) { i.PutLe16(4, 10); }, false, NvarRecordFault::Size},
        ShapeCase{"size 0", [](StoreImage& i) { i.PutLe16(4, 0); }, false, NvarRecordFault::Size},
        ShapeCase{"size 0xFFFF is erased", [](StoreImage& i) { i.PutLe16(4, 0xFFFF); }, false, NvarRecordFault::Size},
        ShapeCase{"size up to RecordsEnd", [](StoreImage& i) { i.PutLe16(4, 64); }, true, NvarRecordFault::None},
        ShapeCase{"size past RecordsEnd", [](StoreImage& i) { i.PutLe16(4, 65); }, false,
                  NvarRecordFault::PastRecordsEnd},
        ShapeCase{"signature still erased", [](StoreImage& i) { i.PutLe32(0, 0xFFFFFFFF); }, false,
                  NvarRecordFault::Unfinished},
        ShapeCase{"signature of other bytes", [](StoreImage& i) { i.PutLe32(0, 0x5241564F); }, false,
                  NvarRecordFault::Signature},
        ShapeCase{"flags 0xFF", [](StoreImage& i) { i.Put(9, {0xFF}); }, false, NvarRecordFault::FlagsErased},
        ShapeCase{"next = size: the successor directly follows", [](StoreImage& i) { i.PutLe24(6, 11); }, true,
                  NvarRecordFault::None},
        ShapeCase{"next = size - 1 points into the record", [](StoreImage& i) { i.PutLe24(6, 10); }, false,
                  NvarRecordFault::Next},
        ShapeCase{"next = 0", [](StoreImage& i) { i.PutLe24(6, 0); }, false, NvarRecordFault::Next},
        ShapeCase{"next reaching RecordsEnd", [](StoreImage& i) { i.PutLe24(6, 64); }, true, NvarRecordFault::None},
        ShapeCase{"next past RecordsEnd", [](StoreImage& i) { i.PutLe24(6, 65); }, false, NvarRecordFault::Next}),
    CaseName());

TEST(RecordShape, AHeaderInTheLastBytesOfTheImageIsNoRecordAndIsNotReadPastTheImage) {
  StoreImage image(64);
  // 54 filler bytes put the header at 54 to 63, so it ends exactly with the image.
  image.AddBytes(Bytes(54, 0x00));
  image.Add(Update{});  // 10 bytes: "NVAR", size 10, ... up to the last byte of the image
  // Offset 58 is the Size of the record at 54. With 11 it would be a valid size anywhere else, but
  // here the record would end at 65, one byte behind the image.
  image.PutLe16(58, 11);
  const NvramStore store = Open(image, NV, false);
  EXPECT_FALSE(NvarIsRecord(image.Data() + 54, &store));
  // The end of the image itself is a legal address to ask about, but nothing can be read there.
  EXPECT_FALSE(NvarIsRecord(image.Data() + 64, &store));
}

TEST(RecordShape, RecordsOutsideTheStoreImageOrPastRecordsEndAreNotRecords) {
  StoreImage image(64);
  image.Add(Update{.Data = {1}});
  StoreImage other(64);
  other.Add(Update{.Data = {1}});
  NvramStore store = Open(image, NV, false);
  // The record in the other image is well-formed, but it does not belong to this store; the
  // address must be compared with the image bounds before any byte of it counts.
  EXPECT_FALSE(NvarIsRecord(other.Data(), &store));
  EXPECT_FALSE(NvarIsRecord(nullptr, &store));
  // Ten bytes hold a header but no body byte, less than the smallest record. That is NoRoom, the
  // same answer as for an address outside the image, and differs from PastRecordsEnd, where the
  // record's own Size leads too far.
  store.RecordsEnd = store.Image + 10;
  EXPECT_FALSE(NvarIsRecord(image.Data(), &store));
  EXPECT_EQ(NvarCheckRecord(image.Data(), &store), NvarRecordFault::NoRoom);
  EXPECT_EQ(NvarCheckRecord(other.Data(), &store), NvarRecordFault::NoRoom);
}

// ---- checksum -------------------------------------------------------------------------

TEST(RecordChecksum, IsTheTwosComplementOfSizeFlagsAndTheBodyLeavingSignatureAndNextOut) {
  StoreImage image(64);
  image.Add(Update{.Data = {0x01}, .Extended = Ext{.Flags = NVAR_EXT_CHECKSUM}});  // no balancing byte
  // Size 0x0E, 0x00, Flags 0x98, data 0x01, ExtFlags 0x01, ExtSize 0x03 0x00: sum 0xAB.
  EXPECT_EQ(NvarChecksum(image.Data()), 0x55);
  // The link to a successor is written into Next once the record is complete, so a sum that
  // included it would break with the first update. The signature stays out of the sum too, and the
  // result must remain 0x55.
  image.PutLe32(0, 0x12345678);
  image.PutLe24(6, 0x000011);
  EXPECT_EQ(NvarChecksum(image.Data()), 0x55);
}

// Zero is also what a balanced sum gives. A record that carries no checksum therefore passes the
// same test as one whose checksum is right.
TEST(RecordChecksum, IsZeroWithoutAnAreaOrWithoutTheChecksumFlag) {
  StoreImage image(64);
  const std::size_t plain = image.Add(Update{.Data = {0x01}});
  const std::size_t unflagged = image.Add(Update{.Data = {0x01}, .Extended = Ext{.Flags = 0x10}});
  EXPECT_EQ(NvarChecksum(image.Data() + plain), 0);
  EXPECT_EQ(NvarChecksum(image.Data() + unflagged), 0);
}

struct ChecksumCase {
  const char* What;
  std::function<void(StoreImage&, std::size_t)> Change;  // on a checksummed head record
  bool WellFormed;
};

class ChecksummedRecord : public testing::TestWithParam<ChecksumCase> {};

// The store is opened after the change, and a record that fails here must fail for its checksum
// and for no other reason, so the changes leave Size and signature alone.
TEST_P(ChecksummedRecord, IsAcceptedOnlyWhileItsSumHolds) {
  StoreImage image(128);
  const std::size_t at =
      image.Add(Head{.Name = u"Sum", .Guid = GUID_A, .Data = {1, 2, 3}, .Extended = Ext{.Checksum = true}});
  GetParam().Change(image, at);
  NvramStore store = Open(image, NV, false);
  store.RecordsEnd = store.Image + store.ImageSize;  // judged with the whole image as room
  EXPECT_EQ(NvarIsRecord(image.Data() + at, &store), GetParam().WellFormed);
  EXPECT_EQ(NvarCheckRecord(image.Data() + at, &store),
            GetParam().WellFormed ? NvarRecordFault::None : NvarRecordFault::Checksum);
}

// The name "Sum" takes offsets 11 to 14 and the data 15 to 17, so offset 16 is the second data
// byte. With its 4-byte area the record has 22 bytes, which makes a Next of 0x16 point right
// behind it. An ExtSize of 0x0D would start the area at 22 - 13 = 9, the Flags byte. Retiring
// changes Flags, which the sum covers, so retired records have to be accepted without it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksummedRecord,
    testing::Values(
        ChecksumCase{"as written", [](StoreImage&, std::size_t) {}, true},
        ChecksumCase{"a data byte changed", [](StoreImage& i, std::size_t at) { i.Put(at + 16, {9}); }, false},
        ChecksumCase{"retired, so its sum no longer holds", [](StoreImage& i, std::size_t at) { i.Retire(at); },
                     true},
        ChecksumCase{"Next programmed after the record was complete",
                     [](StoreImage& i, std::size_t at) { i.PutLe24(at + 6, 0x16); }, true},
        // An ExtSize that would begin the area inside the header leaves no ExtFlags to read:
        // the record counts as unchecked, so it stays well-formed.
        ChecksumCase{"ExtSize reaching into the header",
                     [](StoreImage& i, std::size_t at) { i.PutLe16(at + i.SizeAt(at) - 2, 0x0D); }, true}),
    CaseName());

// ---- chains and data ------------------------------------------------------------------

TEST(RecordChain, EndsAtTheLastWellFormedRecordWhateverItsFlags) {
  // The chain runs from head over first to retired. Being retired does not end it, and asking from
  // the middle of the chain gives the same last record as asking from its head.
  StoreImage image(256);
  const std::size_t head = image.Add(Head{.Name = u"V", .Guid = GUID_A, .Data = {1}});
  const std::size_t first = image.Add(Update{.Data = {2, 2}});
  const std::size_t retired = image.Add(Update{.Data = {3, 3, 3}});
  image.Link(head, first);
  image.Link(first, retired);
  image.Retire(retired);
  const NvramStore store = Open(image, NV, false);
  EXPECT_EQ(OffsetIn(store, NvarLastInChain(image.Data() + head, &store)), std::ptrdiff_t(retired));
  EXPECT_EQ(OffsetIn(store, NvarLastInChain(image.Data() + first, &store)), std::ptrdiff_t(retired));

  // Next is relative to its own record: first lies at 14, so the link leads to 214, where no
  // record was written. A link that leads nowhere makes the record that holds it the last one.
  image.PutLe24(first + 6, 200);  // now links to erased bytes
  EXPECT_EQ(OffsetIn(store, NvarLastInChain(image.Data() + head, &store)), std::ptrdiff_t(first));
  // Without a well-formed head there is no chain, so the answer is null and not the head itself.
  image.PutLe32(head, 0xFFFFFFFF);
  EXPECT_EQ(NvarLastInChain(image.Data() + head, &store), nullptr);
}

TEST(RecordData, IsTheValueOfTheChainsLastRecordWithoutItsExtendedArea) {
  StoreImage image(256);
  const std::size_t head = image.Add(Head{.Name = u"Auth",
                                          .Guid = GUID_A,
                                          .Data = {1, 2, 3},
                                          .Flags = 0xC0,
                                          .Extended = fixture::AuthHeadExt(0x20, 7, KEY_HASH)});
  const NvramStore store = Open(image, NV, false);
  UINTN size = 99;
  // The 5 is the length of "Auth" with its NUL. In a head the data begins behind the GUID index
  // and the name, at 10 + 1 + 5.
  const UINT8* data = NvarGetData(image.Data() + head, 5, &store, &size);
  EXPECT_EQ(OffsetIn(store, data), std::ptrdiff_t(head + 11 + 5));
  // The size counts the value alone; the count and the key hash behind it belong to the extended
  // area.
  EXPECT_EQ(size, 3u);

  const std::size_t update = image.Add(Update{.Data = {4, 5}, .Flags = 0xC8, .Extended = fixture::AuthUpdateExt(8)});
  image.Link(head, update);
  data = NvarGetData(image.Data() + head, 5, &store, &size);
  // An update has neither GUID index nor name, so its data begins at offset 10 and the name length
  // passed in plays no part.
  EXPECT_EQ(OffsetIn(store, data), std::ptrdiff_t(update + 10));
  EXPECT_EQ(size, 2u);
  EXPECT_NE(NvarGetData(image.Data() + head, 5, &store, nullptr), nullptr);
}

TEST(RecordData, IsNotFoundWhereTheRecordCannotHoldIt) {
  StoreImage image(256);
  const std::size_t head = image.Add(Head{.Name = u"V", .Guid = GUID_A, .Data = {1, 2}});
  const std::size_t extended = image.Add(Head{.Name = u"E", .Guid = GUID_A, .Data = {1, 2}, .Extended = Ext{}});
  const NvramStore store = Open(image, NV, false);
  UINTN size = 99;
  // The record has 10 + 1 + 2 + 2 = 15 bytes, but a name of 5 bytes would put the data at 16. The
  // size must be set to 0 as well, so that a caller does not go on with the old 99.
  EXPECT_EQ(NvarGetData(image.Data() + head, 5, &store, &size), nullptr) << "a name length past the record";
  EXPECT_EQ(size, 0u);
  // This record has 18 bytes, so an area of 7 would begin at 11, where the name starts, while the
  // data begins at 13.
  image.PutLe16(extended + image.SizeAt(extended) - 2, 7);  // the area would cover the name
  EXPECT_EQ(NvarGetData(image.Data() + extended, 2, &store, &size), nullptr);
  // An area needs 1 byte for ExtFlags and 2 for ExtSize, so 3 is the least it can be.
  image.PutLe16(extended + image.SizeAt(extended) - 2, 2);  // too short for ExtFlags and ExtSize
  EXPECT_EQ(NvarGetData(image.Data() + extended, 2, &store, &size), nullptr);
}

// ---- what a well-formed record's body lets the readers take --------------------------

struct BodyCase {
  const char* What;
  std::function<std::size_t(StoreImage&)> Build;  // returns the record's offset
  NvarBodyFault Fault;
  // Left empty, the record stays as Build wrote it.
  std::function<std::uint16_t(std::uint16_t size)> ExtSize = {};  // rewrites ExtSize from the record's Size
};

class RecordBody : public testing::TestWithParam<BodyCase> {};

TEST_P(RecordBody, NamesThePartTheReadersCannotTake) {
  StoreImage image(256);
  const std::size_t at = GetParam().Build(image);
  // ExtSize is the last field of the record, hence Size - 2. Changing it moves the start of the
  // area while the record keeps its length.
  if (GetParam().ExtSize) image.PutLe16(at + image.SizeAt(at) - 2, GetParam().ExtSize(image.SizeAt(at)));
  const NvramStore store = Open(image, NV, false);
  EXPECT_EQ(NvarCheckBody(image.Data() + at, &store), GetParam().Fault);
}

// A head's authentication fields need an area of 1 + 8 + 32 + 2 = 43 bytes: ExtFlags, the count,
// the key hash and ExtSize. Flag 0x40 marks the record as authenticated.
std::size_t AuthHead(StoreImage& image) {
  return image.Add(Head{.Name = u"KEK",
                        .Guid = GUID_A,
                        .Data = {1},
                        .Flags = 0xC0,
                        .Extended = fixture::AuthHeadExt(0x20, 100, KEY_HASH)});
}

// An update carries a count but no key hash, so an area of 1 + 8 + 2 = 11 bytes is enough.
std::size_t AuthUpdate(StoreImage& image) {
  return image.Add(Update{.Data = {2}, .Flags = 0xC8, .Extended = fixture::AuthUpdateExt(200)});
}

// "E" is stored 8-bit: the name takes offsets 11 and 12, the data begins at 13. No data
// byte has the checksum bit, so an area moved onto the data stays unchecked.
std::size_t ExtendedHead(StoreImage& image) {
  return image.Add(Head{.Name = u"E", .Guid = GUID_A, .Data = {2, 2}, .Extended = Ext{}});
}

// Ignores the record's size. Bound to its first argument, it serves the cases that want a fixed
// ExtSize, beside those that work theirs out from Size.
std::uint16_t Fixed(std::uint16_t value, std::uint16_t) { return value; }

// ExtendedHead builds 18 bytes. With ExtSize 18 - 13 = 5 the area begins at 13 and leaves no data,
// which is still sound; with 6 it begins at 12 and covers the NUL of the name. For the update,
// Size - 9 starts the area at the Flags byte. Areas of 42 and 10 bytes are each one short of what
// an authenticated head and update need. The last case has an area that small as well, but without
// the auth flag nothing looks for a count in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBody,
    testing::Values(
        BodyCase{"plain head", [](StoreImage& i) { return i.Add(Head{.Name = u"V", .Guid = GUID_A, .Data = {1}}); },
                 NvarBodyFault::None},
        BodyCase{"plain update", [](StoreImage& i) { return i.Add(Update{.Data = {1}}); }, NvarBodyFault::None},
        BodyCase{"authenticated head", AuthHead, NvarBodyFault::None},
        BodyCase{"authenticated update", AuthUpdate, NvarBodyFault::None},
        BodyCase{"not a record", [](StoreImage& i) { return i.AddHalfWritten(20); }, NvarBodyFault::NotARecord},
        BodyCase{"name without its NUL",
                 [](StoreImage& i) {
                   // RawName goes in without a NUL and no data follows, so the record ends with
                   // the letter b.
                   return i.Add(Head{.Guid = GUID_A, .RawName = Bytes{'a', 'b'}});
                 },
                 NvarBodyFault::NameUnterminated},
        BodyCase{"area that begins right at the data", ExtendedHead, NvarBodyFault::None,
                 [](std::uint16_t size) { return static_cast<std::uint16_t>(size - 13); }},
        BodyCase{"area that covers the name's NUL", ExtendedHead, NvarBodyFault::ExtendedAreaMisfit,
                 [](std::uint16_t size) { return static_cast<std::uint16_t>(size - 12); }},
        BodyCase{"ExtSize 2 holds no ExtFlags", ExtendedHead, NvarBodyFault::ExtendedAreaMisfit,
                 std::bind_front(Fixed, 2)},
        BodyCase{"update area reaching into the header", AuthUpdate, NvarBodyFault::ExtendedAreaMisfit,
                 [](std::uint16_t size) { return static_cast<std::uint16_t>(size - 9); }},
        BodyCase{"authenticated without an area",
                 [](StoreImage& i) { return i.Add(Head{.Name = u"A", .Guid = GUID_A, .Data = {1}, .Flags = 0xC0}); },
                 NvarBodyFault::AuthWithoutExtendedArea},
        BodyCase{"authenticated head area of 42 bytes", AuthHead, NvarBodyFault::AuthFieldsMisfit,
                 std::bind_front(Fixed, 42)},
        BodyCase{"authenticated update area of 10 bytes", AuthUpdate, NvarBodyFault::AuthFieldsMisfit,
                 std::bind_front(Fixed, 10)},
        BodyCase{"an area too short for authentication is sound on a plain record",
                 [](StoreImage& i) { return i.Add(Update{.Data = {1}, .Extended = Ext{.Fields = Bytes(2, 0)}}); },
                 NvarBodyFault::None}),
    CaseName());

// ---- attributes and authentication ----------------------------------------------------

struct AttributeCase {
  const char* What;
  UINT8 Flags;
  std::optional<Ext> Extended;
  // The same head gives different attributes in different stores, because volatility is kept in
  // the store and not in the record.
  UINT8 StoreFlags;
  UINT32 Attributes;
};

class RecordAttributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(RecordAttributes, AreRebuiltFromTheHeadAndItsStore) {
  StoreImage image(256);
  const auto& c = GetParam();
  image.Add(Head{.Name = u"A", .Guid = GUID_A, .Data = {1}, .Flags = c.Flags, .Extended = c.Extended});
  const NvramStore store = Open(image, c.StoreFlags, false);
  UINT32 attributes = 0;
  ASSERT_EQ(NvarGetAttributes(image.Data(), &store, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, c.Attributes);
}

// Each result adds up from its sources. 0x02, boot service access, is in every one; 0x01 comes
// from a non-volatile store; 0x04 from flag 0x01; 0x08 from flag 0x20; 0x10 or 0x20 from ExtFlags,
// provided the auth flag 0x40 is set and the area can hold the head layout. So 0xC1 with ExtFlags
// 0x20 in a live store gives 0x01 + 0x02 + 0x04 + 0x20 = 0x27.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordAttributes,
    testing::Values(
        AttributeCase{"non-volatile", 0x80, std::nullopt, NV, 0x03},
        AttributeCase{"runtime, live store", 0x81, std::nullopt, NV, 0x07},
        AttributeCase{"runtime, volatile store", 0x81, std::nullopt, VOLATILE, 0x06},
        AttributeCase{"hardware error record", 0xA1, std::nullopt, NV, 0x0F},
        AttributeCase{"time-based authenticated", 0xC1, fixture::AuthHeadExt(0x20, 1, KEY_HASH), NV, 0x27},
        AttributeCase{"count-based authenticated", 0xC1, fixture::AuthHeadExt(0x10, 1, KEY_HASH), NV, 0x17},
        AttributeCase{"ExtFlags without the auth flag are not read", 0x81, fixture::AuthHeadExt(0x20, 1, KEY_HASH),
                      NV, 0x07},
        // The auth flag with an area too short for the head layout: not authenticated.
        AttributeCase{"auth flag, 11-byte area", 0xC1, fixture::AuthUpdateExt(1), NV, 0x07},
        AttributeCase{"auth flag without an extended area", 0xC1, std::nullopt, NV, 0x07}),
    CaseName());

// An update holds neither name nor GUID, so it cannot speak for the variable; a caller must pass
// the head. The later calls pass the same update with one argument null each.
TEST(RecordAttributes, RefuseUpdateRecordsAndNullArguments) {
  StoreImage image(64);
  image.Add(Update{.Data = {1}});
  const NvramStore store = Open(image, NV, false);
  UINT32 attributes = 0;
  EXPECT_EQ(NvarGetAttributes(image.Data(), &store, &attributes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvarGetAttributes(nullptr, &store, &attributes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvarGetAttributes(image.Data(), nullptr, &attributes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvarGetAttributes(image.Data(), &store, nullptr), EFI_INVALID_PARAMETER);
}

TEST(RecordAuthInfo, TakesTheCountFromTheLastRecordAndTheKeyHashFromTheHead) {
  StoreImage image(256);
  const std::size_t head = image.Add(Head{.Name = u"db",
                                          .Guid = GUID_A,
                                          .Data = {1},
                                          .Flags = 0xC0,
                                          .Extended = fixture::AuthHeadExt(0x20, 100, KEY_HASH)});
  const std::size_t first = image.Add(Update{.Data = {2}, .Flags = 0xC8, .Extended = fixture::AuthUpdateExt(200)});
  const std::size_t second = image.Add(Update{.Data = {3}, .Flags = 0xC8, .Extended = fixture::AuthUpdateExt(300)});
  // The three counts differ, so the 300 below can come from nowhere but the end of the chain.
  image.Link(head, first);
  image.Link(first, second);
  const NvramStore store = Open(image, NV, false);
  NvarAuthInfo info;
  ASSERT_EQ(NvarGetAuthInfo(image.Data() + head, &store, &info), EFI_SUCCESS);
  // 0x20 from the head's ExtFlags and 0x01 for the non-volatile store. Boot service access is not
  // part of this value.
  EXPECT_EQ(info.Attributes, 0x21);
  EXPECT_EQ(info.AuthCount, 300u);
  EXPECT_TRUE(std::equal(KEY_HASH.begin(), KEY_HASH.end(), info.AuthKeyHash));
  UINT32 attributes = 0;
  ASSERT_EQ(NvarGetAttributes(image.Data() + head, &store, &attributes), EFI_SUCCESS);
  // NvarGetAttributes adds 0x02 to the same bits. Runtime access is missing because flags 0xC0
  // lack 0x01.
  EXPECT_EQ(attributes, 0x23u);
}

struct AuthDefectCase {
  const char* What;
  std::function<void(StoreImage&, std::size_t head, std::size_t update)> Damage;
  UINT8 Attributes;
  UINT64 AuthCount;
  // Tells whether the key hash is expected to be read; the test looks at its first byte, 1 in
  // KEY_HASH.
  bool KeyHash;
};

class RecordAuthDefects : public testing::TestWithParam<AuthDefectCase> {};

// Readers never take a field from outside its area: what the area cannot hold reads as 0,
// and a head whose area cannot hold the head layout is not authenticated.
TEST_P(RecordAuthDefects, ReadNothingOutsideTheArea) {
  StoreImage image(256);
  const std::size_t head = image.Add(Head{.Name = u"KEK",
                                          .Guid = GUID_A,
                                          .Data = {1},
                                          .Flags = 0xC0,
                                          .Extended = fixture::AuthHeadExt(0x20, 100, KEY_HASH)});
  const std::size_t update = image.Add(Update{.Data = {2}, .Flags = 0xC8, .Extended = fixture::AuthUpdateExt(200)});
  image.Link(head, update);
  // The damage comes after the link, so the chain is in place and the case decides which of its
  // two records goes wrong.
  GetParam().Damage(image, head, update);
  const NvramStore store = Open(image, NV, false);
  NvarAuthInfo info;
  // Damaged fields do not make the call fail. They show up as zeros, so a caller cannot learn of
  // them from the status.
  ASSERT_EQ(NvarGetAuthInfo(image.Data() + head, &store, &info), EFI_SUCCESS);
  EXPECT_EQ(info.Attributes, GetParam().Attributes);
  EXPECT_EQ(info.AuthCount, GetParam().AuthCount);
  EXPECT_EQ(info.AuthKeyHash[0], GetParam().KeyHash ? 1 : 0);
}

// An update area of 3 bytes holds ExtFlags and ExtSize and nothing else, so the count reads as 0
// and does not fall back to the head's 100. The key hash and the attributes come from the head and
// stay intact. If the head's area is the damaged one, the variable counts as plain: 0x01 for the
// store is left, and the 200 in the update is not used either.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordAuthDefects,
    testing::Values(
        AuthDefectCase{"intact", [](StoreImage&, std::size_t, std::size_t) {}, 0x21, 200, true},
        AuthDefectCase{"update area of 3 bytes holds no AuthCount",
                       [](StoreImage& i, std::size_t, std::size_t u) { i.PutLe16(u + i.SizeAt(u) - 2, 3); }, 0x21, 0,
                       true},
        AuthDefectCase{"head area of 42 bytes",
                       [](StoreImage& i, std::size_t h, std::size_t) { i.PutLe16(h + i.SizeAt(h) - 2, 42); }, 0x01, 0,
                       false},
        AuthDefectCase{"head area beginning before offset 10",
                       [](StoreImage& i, std::size_t h, std::size_t) {
                         i.PutLe16(h + i.SizeAt(h) - 2, static_cast<std::uint16_t>(i.SizeAt(h) - 9));
                       },
                       0x01, 0, false},
        AuthDefectCase{"update area larger than the update",
                       [](StoreImage& i, std::size_t, std::size_t u) { i.PutLe16(u + i.SizeAt(u) - 2, 0xFFF0); },
                       0x21, 0, true}),
    CaseName());

TEST(RecordAuthInfo, OfAPlainVariableIsItsStoresVolatility) {
  StoreImage image(64);
  image.Add(Head{.Name = u"P", .Guid = GUID_A, .Data = {1}});
  // One image is opened twice with different flags, so the difference in the results can come from
  // the store alone.
  const NvramStore live = Open(image, NV, false);
  const NvramStore memory = Open(image, VOLATILE, false);
  NvarAuthInfo info;
  ASSERT_EQ(NvarGetAuthInfo(image.Data(), &live, &info), EFI_SUCCESS);
  EXPECT_EQ(info.Attributes, 0x01);
  EXPECT_EQ(info.AuthCount, 0u);
  ASSERT_EQ(NvarGetAuthInfo(image.Data(), &memory, &info), EFI_SUCCESS);
  EXPECT_EQ(info.Attributes, 0x00);
}

// ---- names ----------------------------------------------------------------------------

struct NameCase {
  const char* What;
  Head Stored;
  std::u16string Query;
  bool Matches;
  // Counted in bytes as stored, with the NUL. It is compared on a match and stays 0 in the cases
  // that expect none.
  UINTN NameLength;
};

class RecordName : public testing::TestWithParam<NameCase> {};

TEST_P(RecordName, MatchesExactlyWithItsGuid) {
  StoreImage image(512);
  const auto& c = GetParam();
  image.Add(c.Stored);
  image.AddBytes({0x00, 0x00});  // bytes beyond the record that would complete an unterminated name
  const NvramStore store = Open(image, NV, false);
  const auto query = Name(c.Query);
  UINTN length = 0;
  EXPECT_EQ(NvarMatchName(image.Data(), query.data(), &GUID_A, &store, &length), c.Matches);
  if (c.Matches) {
    EXPECT_EQ(length, c.NameLength);
  }
}

// Lengths show the width: "Lang" takes 4 + 1 = 5 bytes in 8-bit form and 10 in UTF-16, and a
// single unit above 0xFF turns the whole name into UTF-16. GUID entries are counted down from the
// end of the image, 16 bytes each. In this 512-byte image index 31 gives 512 - 32 * 16 = 0, the
// record itself, and index 200 gives an address below the image. For "query longer" the data
// begins with the character 2, so a comparison that ran past the NUL would be misled.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordName,
    testing::Values(
        NameCase{"8-bit", Head{.Name = u"Lang", .Guid = GUID_A}, u"Lang", true, 5},
        NameCase{"letter case differs", Head{.Name = u"Lang", .Guid = GUID_A}, u"lang", false, 0},
        NameCase{"query longer", Head{.Name = u"Lang", .Guid = GUID_A, .Data = {'2', 0}}, u"Lang2", false, 0},
        NameCase{"query shorter", Head{.Name = u"Lang", .Guid = GUID_A}, u"Lan", false, 0},
        NameCase{"UTF-16", Head{.Name = u"Lang", .Guid = GUID_A, .Ascii = false}, u"Lang", true, 10},
        NameCase{"8-bit characters 0x80 to 0xFF", Head{.Name = u"Caf\u00e9\u00ff", .Guid = GUID_A},
                 u"Caf\u00e9\u00ff", true, 6},
        NameCase{"a unit of 0x100 makes it UTF-16", Head{.Name = u"\u0100A", .Guid = GUID_A}, u"\u0100A", true, 6},
        NameCase{"inline GUID", Head{.Name = u"In", .Guid = GUID_A, .InlineGuid = true}, u"In", true, 3},
        NameCase{"other GUID", Head{.Name = u"Lang", .Guid = GUID_B}, u"Lang", false, 0},
        NameCase{"the empty name", Head{.Name = u"", .Guid = GUID_A}, u"", true, 1},
        NameCase{"terminator past the record", Head{.Guid = GUID_A, .RawName = Bytes{'L', 'a', 'n', 'g'}}, u"Lang",
                 false, 0},
        NameCase{"UTF-16 terminator half inside the record",
                 Head{.Guid = GUID_A, .Ascii = false, .RawName = Bytes{'A', 0, 0}}, u"A", false, 0},
        NameCase{"GuidIndex whose entry lies before the image",
                 Head{.Name = u"Lang", .Guid = GUID_A, .GuidIndex = 200}, u"Lang", false, 0},
        NameCase{"GuidIndex whose entry overlaps the record", Head{.Name = u"Lang", .Guid = GUID_A, .GuidIndex = 31},
                 u"Lang", false, 0}),
    CaseName());

TEST(RecordName, ResolvesAGuidIndexBeyondGuidCountWhileItsEntryLiesAboveTheRecord) {
  StoreImage image(128);
  // Entry 4 of a 128-byte image lies at 128 - 5 * 16 = 48, above this record, so the index can be
  // followed.
  image.Add(Head{.Name = u"Far", .Guid = GUID_A, .GuidIndex = 4});
  image.SetGuid(4, GUID_A);
  const NvramStore store = Open(image, NV);
  ASSERT_EQ(store.GuidCount, 5);
  const auto name = Name(u"Far");
  EXPECT_TRUE(NvarMatchName(image.Data(), name.data(), &GUID_A, &store, nullptr));
  EXPECT_EQ(OffsetIn(store, NvarGetGuid(image.Data(), &store)), 128 - 80);
}

// An index whose entry would lie below the record is no reference, even where the bytes
// there (here the data of an earlier record) happen to spell the GUID.
TEST(RecordName, RefusesAGuidEntryBelowTheRecordThatNamesIt) {
  StoreImage image(128);
  Bytes guid(16);
  std::memcpy(guid.data(), &GUID_A, 16);
  image.Add(Head{.Name = u"G", .Guid = GUID_B, .InlineGuid = true, .RawName = Bytes(22, 'g')});  // 48 bytes
  image.Add(Head{.Name = u"Cover", .Guid = GUID_B, .Data = guid, .InlineGuid = true});           // data at 80
  // The two records before it have 48 bytes each, so "Low" begins at 96, above the entry it refers
  // to.
  const std::size_t low = image.Add(Head{.Name = u"Low", .Guid = GUID_A, .GuidIndex = 2});       // entry 2 at 80
  const NvramStore store = Open(image, NV, false);
  // Makes sure the right GUID really stands at 80. The refusal below is then due to where the
  // entry lies and not to what it holds.
  ASSERT_EQ(std::memcmp(image.Data() + 80, &GUID_A, 16), 0);
  const auto name = Name(u"Low");
  EXPECT_EQ(NvarGetGuid(image.Data() + low, &store), nullptr);
  EXPECT_FALSE(NvarMatchName(image.Data() + low, name.data(), &GUID_A, &store, nullptr));
}

TEST(RecordName, IsMeasuredInsideTheRecordOnly) {
  StoreImage image(128);
  const std::size_t ascii = image.Add(Head{.Name = u"Boot", .Guid = GUID_A, .Data = {7}});
  const std::size_t wide = image.Add(Head{.Name = u"Boot", .Guid = GUID_A, .Ascii = false});
  const std::size_t open = image.Add(Head{.Guid = GUID_A, .RawName = Bytes{'B', 'o'}});
  const std::size_t update = image.Add(Update{.Data = {0}});
  const NvramStore store = Open(image, NV, false);
  UINTN length = 0;
  ASSERT_TRUE(NvarMeasureName(image.Data() + ascii, &store, &length));
  EXPECT_EQ(length, 5u);
  ASSERT_TRUE(NvarMeasureName(image.Data() + wide, &store, &length));
  EXPECT_EQ(length, 10u);
  // The record ends right after the letter o. The bytes of the next record must not be taken as
  // the rest of the name.
  EXPECT_FALSE(NvarMeasureName(image.Data() + open, &store, &length));
  // An update has no name to measure, so its data byte 0 must not pass for an empty one.
  EXPECT_FALSE(NvarMeasureName(image.Data() + update, &store, &length));
}

// The summary a compaction is measured by says what the readers one by one say, for names of
// every length around the groups of eight characters it reads them in, stored 8-bit and
// UTF-16, with and without a NUL inside the record, with the value in the head or in an
// update; and a name hashes alike in both forms.
TEST(RecordSummary, SaysWhatTheReadersSayOneByOne) {
  // Lengths from 0 to 20 pass the group borders at 8 and 16, with a shorter group left over on
  // either side of them.
  for (std::size_t characters = 0; characters <= 20; ++characters) {
    std::u16string name;
    for (std::size_t i = 0; i < characters; ++i) name += static_cast<char16_t>(u'a' + i);
    // Kept over both widths but started anew for each length, so that the hash of the 8-bit form
    // is compared with that of the UTF-16 form.
    std::optional<UINT32> hash;
    for (const bool ascii : {true, false}) {
      for (const bool terminated : {true, false}) {
        StoreImage image(256);
        Head head{.Name = name, .Guid = GUID_A, .Data = {1, 2, 3}, .Ascii = ascii};
        if (!terminated) {
          head.RawName = Bytes{};
          for (const char16_t unit : name) {
            head.RawName->push_back(static_cast<std::uint8_t>(unit));
            if (!ascii) head.RawName->push_back(0);
          }
          // Without a NUL nothing separates the name from the data, and data bytes would be read
          // as more of the name.
          head.Data = {};
        }
        const std::size_t at = image.Add(head);
        // Even lengths get an update that holds the value. At length 0 that update has no data and
        // just 10 bytes, which is less than a record needs, so the chain ends at the head and the
        // value comes from there.
        if (terminated && characters % 2 == 0) image.Link(at, image.Add(Update{.Data = Bytes(characters, 9)}));
        const NvramStore store = Open(image);
        const UINT8* record = image.Data() + at;
        ASSERT_EQ(NvramFirstVariable(&store), record);
        UINTN length = 0;
        const bool measured = NvarMeasureName(record, &store, &length);
        NvarHeadSummary summary;
        // The summary must succeed exactly when the name can be measured and the GUID found, since
        // it gives both at once.
        ASSERT_EQ(NvarSummariseHead(record, &store, &summary), measured && NvarGetGuid(record, &store) != nullptr)
            << characters << " characters, ascii " << ascii << ", terminated " << terminated;
        if (!measured) continue;
        UINTN dataSize = 0;
        const UINT8* data = NvarGetData(record, length, &store, &dataSize);
        EXPECT_EQ(summary.NameLength, length);
        EXPECT_EQ(summary.Characters, characters);
        // Narrow speaks of the characters and not of how they are stored: the letters fit into 8
        // bits, so it holds for the UTF-16 form too.
        EXPECT_TRUE(summary.Narrow);
        EXPECT_EQ(summary.Guid, NvarGetGuid(record, &store));
        EXPECT_EQ(summary.Data, data);
        EXPECT_EQ(summary.DataSize, dataSize);
        if (hash) {
          EXPECT_EQ(summary.NameHash, *hash) << characters << " characters";
        }
        hash = summary.NameHash;
      }
    }
  }
}

TEST(RecordSummary, TellsANameThatNeedsUtf16) {
  StoreImage image(128);
  image.Add(Head{.Name = u"\u00e9t\u0101t", .Guid = GUID_A, .Data = {1}});
  const NvramStore store = Open(image);
  NvarHeadSummary summary;
  ASSERT_TRUE(NvarSummariseHead(image.Data(), &store, &summary));
  EXPECT_EQ(summary.Characters, 4u);
  EXPECT_EQ(summary.NameLength, 10u);
  EXPECT_FALSE(summary.Narrow);
}

struct SameCase {
  const char* What;
  Head A;
  // Flags of the store the record is opened in, not of the record. They decide whether the
  // variable counts as volatile.
  UINT8 FlagsA;
  Head B;
  UINT8 FlagsB;
  bool Same;
};

class SameVariable : public testing::TestWithParam<SameCase> {};

TEST_P(SameVariable, NeedsTheSameNameEncodingGuidAndVolatility) {
  const auto& c = GetParam();
  StoreImage imageA(128);
  StoreImage imageB(256);
  imageA.Add(c.A);
  imageB.Add(Head{.Name = u"Other", .Guid = GUID_B});  // B's record at another offset and GUID index
  const std::size_t at = imageB.Add(c.B);
  const NvramStore a = Open(imageA, c.FlagsA, false);
  const NvramStore b = Open(imageB, c.FlagsB, false);
  EXPECT_EQ(NvarSameVariable(imageA.Data(), &a, imageB.Data() + at, &b), c.Same);
  // Asked the other way round as well, because the answer must not depend on which record comes
  // first.
  EXPECT_EQ(NvarSameVariable(imageB.Data() + at, &b, imageA.Data(), &a), c.Same);
}

// "Boot" in 8-bit form and in UTF-16 reads the same and still does not count as the same variable.
// Where the GUID is kept makes no difference, inline or by index, as long as it is equal. In the
// prefix case the NUL of "Boot" stands against the O of "BootOrder". A name without a NUL matches
// nothing, not even the same letters properly ended.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameVariable,
    testing::Values(SameCase{"same", Head{.Name = u"Boot", .Guid = GUID_A}, NV, Head{.Name = u"Boot", .Guid = GUID_A},
                             0x07, true},
                    SameCase{"inline and indexed GUID", Head{.Name = u"Boot", .Guid = GUID_A, .InlineGuid = true}, NV,
                             Head{.Name = u"Boot", .Guid = GUID_A}, NV, true},
                    SameCase{"UTF-16 both", Head{.Name = u"\u4e2d", .Guid = GUID_A}, NV,
                             Head{.Name = u"\u4e2d", .Guid = GUID_A}, NV, true},
                    SameCase{"8-bit against UTF-16", Head{.Name = u"Boot", .Guid = GUID_A}, NV,
                             Head{.Name = u"Boot", .Guid = GUID_A, .Ascii = false}, NV, false},
                    SameCase{"volatile against non-volatile", Head{.Name = u"Boot", .Guid = GUID_A}, NV,
                             Head{.Name = u"Boot", .Guid = GUID_A}, VOLATILE, false},
                    SameCase{"other GUID", Head{.Name = u"Boot", .Guid = GUID_A}, NV,
                             Head{.Name = u"Boot", .Guid = GUID_B}, NV, false},
                    SameCase{"prefix", Head{.Name = u"Boot", .Guid = GUID_A}, NV,
                             Head{.Name = u"BootOrder", .Guid = GUID_A}, NV, false},
                    SameCase{"unterminated", Head{.Guid = GUID_A, .RawName = Bytes{'B', 'o'}}, NV,
                             Head{.Name = u"Bo", .Guid = GUID_A}, NV, false}),
    CaseName());

}  // namespace
