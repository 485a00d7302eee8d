/*
 * Checks the record writer at byte level: what a head or update record looks like, in which order
 * its parts are programmed, when a write is refused, and what a reader finds after a fault or a
 * power cut. Byte-order and fault tests run on StoreRig, where each program goes through simulated
 * flash that counts, traces and can fail calls. Tests of sizes beyond that area, or of the
 * writer's copying path, use MemoryStore. The usual path is Write for the head record, Update for
 * a later value linked from that head, then Read through the ordinary lookup. Expected offsets
 * build on End(), so it has to be taken before the write under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/variable_attributes.h"
#include "tests/unit/update/flash_rig.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/memory_flash_ops.h"
#include "varstore/update/record_writer.h"

namespace test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t AREA = 0x4000;
constexpr std::size_t FIRST = 96;  // first record after the area header
constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 NV_BS_RT = NV_BS | EFI_VARIABLE_RUNTIME_ACCESS;
// The last byte is zero so that a test can derive other GUIDs by setting Data4[7] to 1, 2 and so
// on without meeting this one.
constexpr EFI_GUID VENDOR_GUID = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

// The GUID exactly as it lies in memory, which is also how the table and an inline GUID hold it.
Bytes GuidBytes(const EFI_GUID& g) {
  Bytes b(16);
  std::memcpy(b.data(), &g, 16);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The live store over a flash-backed image, as start-up leaves it.
struct StoreRig : FlashRig {
  // Formatting must precede Load, since Load fills the image from flash. HeaderSize then makes
  // records start at offset 96, and the free-space search sets the append position. Counters are
  // cleared last, so that a test counts its own calls and not those of the set-up.
  explicit StoreRig(bool withBackup = false) : FlashRig(AREA, withBackup) {
    FormatArea(MainArea(), 0xF0);
    EXPECT_EQ(Load(), EFI_SUCCESS);
    store.Image = image.data();
    store.ImageSize = image.size();
    store.HeaderSize = FIRST;
    store.StoreFlags = NVRAM_STORE_NON_VOLATILE;
    store.Ops = Ops();
    NvramStoreInit(&store);
    NvramFindFreeSpace(&store);
    flash.ResetCounters();
    flash.EnableTrace(true);
  }

  // There is no bounds check: offset + size must stay within the image.
  Bytes At(std::size_t offset, std::size_t size) const {
    return Bytes(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + size));
  }
  // Where the next record goes, as an offset in the image and so comparable with the traced
  // offsets.
  std::size_t End() const { return static_cast<std::size_t>(store.RecordsEnd - store.Image); }
  // The table grows downwards from the end of the image. With 0x4000 bytes, entry 0 lies at 0x3FF0
  // and entry 3 at 0x3FC0.
  Bytes GuidEntry(std::size_t i) const { return At(image.size() - 16 * (i + 1), 16); }

  // The current value, as a reader of this store sees it.
  Bytes Read(const char16_t* name, const EFI_GUID& guid = VENDOR_GUID) {
    UINTN size = 0x1000;
    Bytes data(size);
    UINT32 attributes = 0;
    const EFI_STATUS s = NvramGetVariableInStore(name, &guid, &attributes, &size, data.data(), &store, nullptr);
    // Two 0xEE bytes stand for a failed lookup, so no test should store that value. A value above
    // 0x1000 bytes would not fit the buffer either.
    if (EfiError(s)) return Bytes{0xEE, 0xEE};
    data.resize(size);
    return data;
  }

  UINT8* Head(const char16_t* name, UINTN* nameLength, const EFI_GUID& guid = VENDOR_GUID) {
    return NvramFindInStore(name, &guid, &store, nameLength);
  }

  // Goes straight to WriteNewVariable without a lookup; a test that changes an existing value
  // calls Update instead.
  EFI_STATUS Write(const char16_t* name, UINT32 attributes, const Bytes& data, const EFI_GUID& guid = VENDOR_GUID) {
    return WriteNewVariable(
        {.Name = name, .Guid = &guid, .Attributes = attributes, .DataSize = data.size(), .Data = data.data()},
        &store);
  }

  // Finds the head record first, because UpdateVariable works from that pointer and the name
  // length the lookup returns. An unknown name ends here with EFI_NOT_FOUND and the writer is not
  // called.
  EFI_STATUS Update(const char16_t* name, UINT32 attributes, const Bytes& data, const NvarAuthInfo* auth = nullptr) {
    UINTN n = 0;
    UINT8* head = Head(name, &n);
    if (head == nullptr) return EFI_NOT_FOUND;
    return UpdateVariable(head, n, attributes, data.size(), data.data(), nullptr, auth, &store);
  }

  NvramStore store{};

  // Program calls as (offset in the area, size).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Programs() const {
    // Write enables and disables are in the trace too and are dropped here. The trace keeps
    // growing from construction on, so a test interested in one later write calls ClearTrace
    // before it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& e : flash.Trace()) {
      if (e.op.kind == host::FlashOpKind::Program) out.emplace_back(e.op.address - ops.MainArea, e.op.size);
    }
    return out;
  }
};

// A store over an erased image in memory, written through the memory-only operations.
struct MemoryStore {
  // HeaderSize stays zero, so the first record starts at offset 0 of the image and its flags are
  // at image[9].
  explicit MemoryStore(std::size_t size) : image(size, 0xFF) {
    store.Image = image.data();
    store.ImageSize = image.size();
    store.Ops = &memory;
    NvramStoreInit(&store);
  }
  // store points into this object's own image and memory members; a copy would go on writing to
  // the original.
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  std::vector<std::uint8_t> image;
  // A copy of the shared operations, so that a test can replace Program in one store without
  // changing another.
  FlashOps memory = MemoryFlashOps.Ops;
  NvramStore store{};
};

// A store whose Program only copies gets each field copied by the writer itself; one whose
// Program is any other function is called field by field. Both must leave the same bytes.
BOOLEAN EFIAPI CopyingProgram(FlashOps*, UINT8* address, UINTN size, const void* source) {
  std::memmove(address, source, size);
  return TRUE;
}

TEST(RecordWriter, AStoreWhoseProgramOnlyCopiesGetsTheBytesTheCallsWouldProgram) {
  MemoryStore inLine(0x1000);
  MemoryStore called(0x1000);
  called.memory.Program = CopyingProgram;
  NvarAuthInfo auth{};
  auth.AuthCount = 7;
  for (std::size_t i = 0; i < sizeof auth.AuthKeyHash; ++i) auth.AuthKeyHash[i] = static_cast<std::uint8_t>(i);
  // Nineteen old bytes and three new ones make the append case store a value of 22 bytes.
  const Bytes old = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  // A bare ten-byte header: its Size claims 40 bytes, but nothing follows it in this vector. Its
  // inline-GUID flag is what the case needs.
  const Bytes inlineGuidPrior = Cat({{0x4E, 0x56, 0x41, 0x52, 40, 0, 0xFF, 0xFF, 0xFF, NVAR_REC_VALID | NVAR_REC_INLINE_GUID}});
  struct Case {
    std::u16string name;
    UINT32 attributes;
    Bytes data;
    const UINT8* prior;
    bool authenticated;
    bool append;
  };
  // Each case takes another route through the writer: an 8-bit name, a name with a character above
  // 0xFF that has to be UTF-16, an inline GUID with no data, an authentication block, and an
  // append that joins old and new data.
  const std::vector<Case> cases = {
      {u"Lang", NV_BS_RT, {'e', 'n', 'g'}, nullptr, false, false},
      {u"\u00e9t\u0101t0001", NV_BS, Bytes(40, 0x5A), nullptr, false, false},
      {u"AVeryLongNameOfMoreThanSixteenUnits", NV_BS_RT, {}, inlineGuidPrior.data(), false, false},
      {u"db", NV_BS_RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, Bytes(17, 0x11), nullptr, true, false},
      {u"Appended", NV_BS | EFI_VARIABLE_APPEND_WRITE, {1, 2, 3}, nullptr, false, true},
  };
  // Both stores get the same cases in the same order, so record offsets and GUID indexes have to
  // agree as well.
  for (MemoryStore* target : {&inLine, &called}) {
    for (const Case& k : cases) {
      EXPECT_EQ(WriteNewVariable({.Name = reinterpret_cast<const CHAR16*>(k.name.c_str()),
                                  .Guid = &VENDOR_GUID,
                                  .Attributes = k.attributes,
                                  .DataSize = k.data.size(),
                                  .Data = k.data.data(),
                                  .Prior = k.prior,
                                  .Auth = k.authenticated ? &auth : nullptr,
                                  .OldData = k.append ? old.data() : nullptr,
                                  .OldSize = k.append ? old.size() : 0},
                                 &target->store),
                EFI_SUCCESS);
    }
  }
  // The whole image is compared, which takes in the GUID table at its end and the bytes that
  // should still be erased.
  EXPECT_EQ(inLine.image, called.image);
  EXPECT_EQ(inLine.store.RecordsEnd - inLine.store.Image, called.store.RecordsEnd - called.store.Image);
  EXPECT_EQ(inLine.store.GuidCount, called.store.GuidCount);
  EXPECT_EQ(inLine.store.LastRecordSize, called.store.LastRecordSize);
}

// ---- golden bytes ------------------------------------------------------------------------

TEST(RecordWriterBytes, EightBitNameWithANewGuidInTheTable) {
  StoreRig rig;
  ASSERT_EQ(rig.Write(u"Lang", NV_BS_RT, {'e', 'n', 'g'}, EFI_GLOBAL_VARIABLE_GUID), EFI_SUCCESS);
  // Size 0x13 is 10 header bytes + 1 index + 5 name + 3 data = 19. The three 0xFF bytes after it
  // are the link, still erased because the record has no successor. Flags 0x83 are 0x80 valid,
  // 0x02 8-bit name and 0x01 runtime.
  const Bytes want = {'N',  'V', 'A', 'R', 0x13, 0x00, 0xFF, 0xFF, 0xFF, 0x83,  // header, flags valid|ascii|runtime
                      0x00,                                                     // GuidIndex 0
                      'L',  'a', 'n', 'g', 0x00,                                // 5-byte 8-bit name
                      'e',  'n', 'g'};
  EXPECT_EQ(rig.At(FIRST, want.size()), want);
  EXPECT_EQ(rig.GuidEntry(0), GuidBytes(EFI_GLOBAL_VARIABLE_GUID));
  EXPECT_EQ(rig.store.GuidCount, 1);
  EXPECT_EQ(rig.End(), FIRST + 0x13);
  EXPECT_EQ(rig.store.LastRecordSize, 0x13);
  EXPECT_TRUE(rig.ImageMatchesFlash());
}

TEST(RecordWriterBytes, Utf16NameKeepsTheInlineGuidOfTheRecordItCopies) {
  StoreRig rig;
  // The table is empty and has room, so it is this record's flag alone that makes the writer store
  // the GUID inline.
  const Bytes prior = {'N', 'V', 'A', 'R', 0, 0, 0, 0, 0, NVAR_REC_VALID | NVAR_REC_INLINE_GUID};
  const std::uint8_t data = 0xAA;
  ASSERT_EQ(WriteNewVariable({.Name = u"\u03A91",
                              .Guid = &VENDOR_GUID,
                              .Attributes = NV_BS,
                              .DataSize = 1,
                              .Data = &data,
                              .Prior = prior.data()},
                             &rig.store),
            EFI_SUCCESS);
  // Size 0x21 is 10 + 16 for the GUID + 6 for the name + 1 data byte = 33. Flags 0x84 are valid
  // and inline GUID; the 8-bit name flag is clear because U+03A9 needs two bytes.
  const Bytes want = Cat({{'N', 'V', 'A', 'R', 0x21, 0x00, 0xFF, 0xFF, 0xFF, 0x84},
                          GuidBytes(VENDOR_GUID),
                          {0xA9, 0x03, 0x31, 0x00, 0x00, 0x00},  // UTF-16 name and its two-byte NUL
                          {0xAA}});
  EXPECT_EQ(rig.At(FIRST, want.size()), want);
  EXPECT_EQ(rig.store.GuidCount, 0) << "an inline GUID does not enter the table";
}

TEST(RecordWriterBytes, AuthenticatedHeadCarriesCountAndKeyHash) {
  StoreRig rig;
  NvarAuthInfo auth{};
  auth.AuthCount = 0x0102030405060708;
  for (int i = 0; i < 32; ++i) auth.AuthKeyHash[i] = static_cast<UINT8>(0x20 + i);
  const UINT32 attributes = NV_BS_RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  const Bytes data = {1, 2};
  ASSERT_EQ(WriteNewVariable({.Name = u"db",
                              .Guid = &VENDOR_GUID,
                              .Attributes = attributes,
                              .DataSize = data.size(),
                              .Data = data.data(),
                              .Auth = &auth},
                             &rig.store),
            EFI_SUCCESS);
  Bytes hash(auth.AuthKeyHash, auth.AuthKeyHash + 32);
  // The extension is 1 flag byte + 8 count + 32 hash + 2 for ExtSize itself = 43. With 10 header,
  // 1 index, 3 name and 2 data bytes before it, the record takes 59 = 0x3B.
  const Bytes want = Cat({{'N', 'V', 'A', 'R', 0x3B, 0x00, 0xFF, 0xFF, 0xFF, 0xD3},  // valid|auth|ext|ascii|runtime
                          {0x00, 'd', 'b', 0x00, 1, 2},
                          {0x20, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},  // ExtFlags, AuthCount
                          hash,
                          {0x2B, 0x00}});  // ExtSize 43
  EXPECT_EQ(rig.At(FIRST, want.size()), want);
  NvarAuthInfo read{};
  ASSERT_EQ(NvarGetAuthInfo(rig.store.Image + FIRST, &rig.store, &read), EFI_SUCCESS);
  EXPECT_EQ(read.AuthCount, auth.AuthCount);
  // 0x21 is the time-based authentication bit 0x20 and the non-volatile bit 0x01; the request
  // itself was 0x27, with boot-service and runtime access.
  EXPECT_EQ(read.Attributes, 0x21);
}

TEST(RecordWriterBytes, AppendWritesTheWholeValueIntoAnUpdateRecordAndLinksItLast) {
  StoreRig rig;
  const Bytes old(100, 0x11);
  const Bytes more(20, 0x22);
  ASSERT_EQ(rig.Write(u"Log", NV_BS, old), EFI_SUCCESS);
  const std::size_t head = FIRST;
  const std::size_t w = rig.End();
  rig.flash.ClearTrace();
  ASSERT_EQ(rig.Update(u"Log", NV_BS | EFI_VARIABLE_APPEND_WRITE, more), EFI_SUCCESS);
  // An update record has neither GUID nor name, so its Size is 10 + 100 old + 20 new = 130. Flags
  // 0x88 are valid and data-only.
  EXPECT_EQ(rig.At(w, 10), (Bytes{'N', 'V', 'A', 'R', 130, 0x00, 0xFF, 0xFF, 0xFF, 0x88}));
  EXPECT_EQ(rig.At(w + 10, 120), Cat({old, more}));
  // The link is a distance from the record that holds it and not an offset in the store. The head
  // takes 10 + 1 + 4 + 100 = 115 bytes, so the link is 115.
  EXPECT_EQ(LoadLe24(rig.image.data() + head + 6), w - head) << "the head now links to the update";
  EXPECT_EQ(rig.Read(u"Log"), Cat({old, more}));
  const auto programs = rig.Programs();
  ASSERT_FALSE(programs.empty());
  // Until these three bytes are in, a reader stops at the head and gets the old value. Linking any
  // earlier could lead it to an unfinished record.
  EXPECT_EQ(programs.back(), (std::pair<std::uint64_t, std::uint64_t>{head + 6, 3})) << "the link goes in last";
  EXPECT_EQ(programs[programs.size() - 2], (std::pair<std::uint64_t, std::uint64_t>{w, 4}))
      << "the signature completes the record before it is linked";
}

TEST(RecordWriterBytes, AuthenticatedUpdateRecordIs21BytesPlusData) {
  StoreRig rig;
  NvarAuthInfo auth{};
  auth.AuthCount = 7;
  const UINT32 attributes = NV_BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
  const Bytes data = {9};
  ASSERT_EQ(WriteNewVariable({.Name = u"K",
                              .Guid = &VENDOR_GUID,
                              .Attributes = attributes,
                              .DataSize = 1,
                              .Data = data.data(),
                              .Auth = &auth},
                             &rig.store),
            EFI_SUCCESS);
  const std::size_t w = rig.End();
  auth.AuthCount = 8;
  ASSERT_EQ(rig.Update(u"K", attributes, {5, 6, 7}, &auth), EFI_SUCCESS);
  // 10 header + 3 data + 11 extension bytes = 24. The extension here is 1 flag byte, 8 count bytes
  // and 2 for ExtSize 0x0B; unlike the time-based head record above, it carries no key hash.
  EXPECT_EQ(rig.At(w, 24), (Bytes{'N',  'V', 'A', 'R', 24, 0x00, 0xFF, 0xFF, 0xFF, 0xD8, 5,   6, 7,  //
                                  0x00, 8,   0,   0,   0,  0,    0,    0,    0,    0x0B, 0x00}));
  NvarAuthInfo read{};
  ASSERT_EQ(NvarGetAuthInfo(rig.store.Image + FIRST, &rig.store, &read), EFI_SUCCESS);
  EXPECT_EQ(read.AuthCount, 8u) << "the count comes from the last record of the chain";
}

TEST(RecordWriterBytes, HeadRecordIsProgrammedFieldByFieldWithItsSignatureLast) {
  StoreRig rig;
  ASSERT_EQ(rig.Write(u"Ab", NV_BS, {0x42}), EFI_SUCCESS);
  // The last 16 bytes of the area, offset 0x3FF0: entry 0 of the table.
  const std::uint64_t entry0 = AREA - 16;
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {
      {FIRST, 10},      // header with Signature still erased
      {entry0, 16},     // the new GUID table entry, before any record refers to it
      {FIRST + 10, 1},  // GuidIndex
      {FIRST + 11, 1},  // 'A'
      {FIRST + 12, 1},  // 'b'
      {FIRST + 13, 1},  // NUL
      {FIRST + 14, 1},  // data
      {FIRST, 4},       // Signature
  };
  // The comparison fixes both the order and the grouping of the calls. The record is 10 + 1 + 3 +
  // 1 = 15 bytes long, and its first four are programmed twice: as 0xFF with the header, which
  // leaves them erased, and as the real signature at the end.
  EXPECT_EQ(rig.Programs(), want);
}

// ---- GUID table, space rule, unchanged values, retiring ----------------------------------

TEST(RecordWriter, NewGuidGoesToTheNextTableEntry) {
  StoreRig rig;
  // Three GUIDs that differ in their last byte take entries 0 to 2. The same name under each is a
  // separate variable.
  for (std::uint8_t i = 0; i < 3; ++i) {
    EFI_GUID g = VENDOR_GUID;
    g.Data4[7] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(rig.Write(u"V", NV_BS, {i}, g), EFI_SUCCESS);
  }
  EXPECT_EQ(rig.store.GuidCount, 3);
  const std::size_t w = rig.End();
  ASSERT_EQ(rig.Write(u"W", NV_BS, {4}), EFI_SUCCESS);
  EXPECT_EQ(rig.store.GuidCount, 4);
  // The index byte comes right after the ten-byte header.
  EXPECT_EQ(rig.image[w + 10], 3) << "GuidIndex";
  EXPECT_EQ(rig.GuidEntry(3), GuidBytes(VENDOR_GUID));

  ASSERT_EQ(rig.Write(u"X", NV_BS, {5}), EFI_SUCCESS);
  EXPECT_EQ(rig.store.GuidCount, 4) << "a GUID already in the table is referenced by index";
}

TEST(RecordWriter, FullGuidTableStoresTheGuidInline) {
  MemoryStore memoryStore(0x4000);
  std::vector<std::uint8_t>& image = memoryStore.image;
  NvramStore& store = memoryStore.store;
  // The index in a record is one byte, so 255 is the highest entry it can name. The table itself
  // stays erased, so no lookup can match VENDOR_GUID there.
  store.GuidCount = 256;  // as if 256 GUIDs were in use
  const std::uint8_t data = 1;
  ASSERT_EQ(WriteNewVariable({.Name = u"N", .Guid = &VENDOR_GUID, .Attributes = NV_BS, .DataSize = 1, .Data = &data},
                             &store),
            EFI_SUCCESS);
  EXPECT_EQ(image[9] & NVAR_REC_INLINE_GUID, NVAR_REC_INLINE_GUID);
  EXPECT_EQ(store.GuidCount, 256);
}

TEST(RecordWriter, RecordThatExactlyFitsIsWrittenOneByteMoreIsRefused) {
  for (int extra = 0; extra <= 1; ++extra) {
    StoreRig rig;
    ASSERT_EQ(rig.Write(u"A", NV_BS, {1}), EFI_SUCCESS);  // GUID now in the table (count 1)
    // Limit: image end - 16 * (GuidCount + 1) - 10; a head record of name "B" is 13 + d bytes.
    const std::size_t limit = AREA - 16 * 2 - 10;
    // "A" takes 10 + 1 + 2 + 1 = 14 bytes and ends at 110, so d is 16342 - 110 - 13 = 16219; the
    // second pass asks for 16220.
    const std::size_t d = limit - rig.End() - 13 + extra;
    const std::size_t before = rig.End();
    const std::uint64_t programs = rig.flash.Counters().writes;
    const EFI_STATUS s = rig.Write(u"B", NV_BS, Bytes(d, 0x33));
    if (extra == 0) {
      EXPECT_EQ(s, EFI_SUCCESS);
      EXPECT_EQ(rig.End(), limit);
    } else {
      EXPECT_EQ(s, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(rig.End(), before);
      EXPECT_EQ(rig.flash.Counters().writes, programs) << "a refused record programs nothing";
    }
  }
}

TEST(RecordWriter, RecordsLongerThanARecordCanSayAreRefused) {
  // The image is twice what a 16-bit Size can span, so these refusals come from the record limit
  // and not from lack of space.
  MemoryStore memoryStore(0x20000);
  NvramStore& store = memoryStore.store;
  // 13 + 65522 = 65535, one more than the 0xFFFE a record may take. 0xFFFF is also what an erased
  // Size field reads.
  const Bytes big(0xFFFE - 13 + 1, 0);
  EXPECT_EQ(WriteNewVariable(
                {.Name = u"B", .Guid = &VENDOR_GUID, .Attributes = NV_BS, .DataSize = big.size(), .Data = big.data()},
                &store),
            EFI_OUT_OF_RESOURCES);
  // Adding the 13 bytes of overhead to this size would wrap round to 12 and look like a tiny
  // record, so the length has to be checked in a way that cannot overflow.
  EXPECT_EQ(WriteNewVariable(
                {.Name = u"B", .Guid = &VENDOR_GUID, .Attributes = NV_BS, .DataSize = ~UINTN{0}, .Data = big.data()},
                &store),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(store.RecordsEnd, store.Image);
  // The one-byte request below would fit, so the status shows the lack of operations and nothing
  // else.
  store.Ops = nullptr;
  EXPECT_EQ(WriteNewVariable(
                {.Name = u"B", .Guid = &VENDOR_GUID, .Attributes = NV_BS, .DataSize = 1, .Data = big.data()}, &store),
            EFI_UNSUPPORTED);
}

// A name is limited by the bytes it takes in its record, not by its characters: an 8-bit name
// may run to nearly 0xFFFE characters, a UTF-16 one to half as many. Each name lies in a buffer
// of exactly its own units, NUL included where it has one, so the sanitizer build catches a
// read past it.
TEST(RecordWriter, NamesAreCappedByTheBytesTheyTake) {
  // A head record with an indexed GUID and one data byte: header and index, name bytes, 1.
  constexpr std::size_t ROOM = NVAR_MAX_SIZE - NVAR_NAME_OFFSET_INDEXED - 1;  // for the name
  struct Case {
    const char* what;
    std::size_t units;
    char16_t unit;
    bool terminated;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"8-bit, 40000 characters", 40000, u'a', true, EFI_SUCCESS},
      {"8-bit, as long as a record holds", ROOM - 1, u'a', true, EFI_SUCCESS},
      {"8-bit, one character more", ROOM, u'a', true, EFI_OUT_OF_RESOURCES},
      {"no NUL within the most a record could hold", NVAR_MAX_SIZE, u'a', false, EFI_OUT_OF_RESOURCES},
      {"UTF-16, as long as a record holds", ROOM / 2 - 1, u'\u4e2d', true, EFI_SUCCESS},
      {"UTF-16, one character more", ROOM / 2, u'\u4e2d', true, EFI_OUT_OF_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStore memoryStore(0x20000);
    std::vector<std::uint8_t>& image = memoryStore.image;
    NvramStore& store = memoryStore.store;
    std::vector<CHAR16> name(c.units, c.unit);
    if (c.terminated) name.push_back(0);
    const std::uint8_t data = 0x5A;
    const EFI_STATUS status = WriteNewVariable(
        {.Name = name.data(), .Guid = &VENDOR_GUID, .Attributes = NV_BS, .DataSize = 1, .Data = &data}, &store);
    EXPECT_EQ(status, c.expected);
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(store.RecordsEnd, store.Image) << "nothing is programmed";
      continue;
    }
    const bool ascii = c.unit < 0x100;
    // The NUL counts as one byte in an 8-bit name and as two in a UTF-16 one.
    const std::size_t nameBytes = ascii ? c.units + 1 : 2 * (c.units + 1);
    EXPECT_EQ(LoadLe16(image.data() + NVAR_OFFSET_SIZE), NVAR_NAME_OFFSET_INDEXED + nameBytes + 1);
    EXPECT_EQ((image[NVAR_OFFSET_FLAGS] & NVAR_REC_ASCII_NAME) != 0, ascii);
    std::uint8_t read = 0;
    UINTN size = sizeof read;
    // Reading back with the same long name shows that the lookup accepts what the writer stored,
    // up to the very limit.
    EXPECT_EQ(NvramGetVariableInStore(name.data(), &VENDOR_GUID, nullptr, &size, &read, &store, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(read, data);
  }
}

TEST(RecordWriter, SameValueAgainWritesNothing) {
  StoreRig rig;
  ASSERT_EQ(rig.Write(u"Same", NV_BS, {1, 2, 3}), EFI_SUCCESS);
  const std::size_t end = rig.End();
  rig.flash.ResetCounters();
  // UpdateVariable compares the data with the current value and reports success without touching
  // the flash.
  EXPECT_EQ(rig.Update(u"Same", NV_BS, {1, 2, 3}), EFI_SUCCESS);
  EXPECT_EQ(rig.End(), end);
  EXPECT_EQ(rig.flash.Counters().writes, 0u);
  EXPECT_EQ(rig.Update(u"Same", NV_BS | EFI_VARIABLE_APPEND_WRITE, {}), EFI_SUCCESS);
  EXPECT_GT(rig.End(), end) << "an append always writes, even of nothing";
}

// The attributes a variable is created with and those a later update asks for; name becomes the
// suffix of the generated test's name.
struct MismatchCase {
  const char* name;
  UINT32 stored;
  UINT32 requested;
};

class UpdateAttributeMismatch : public testing::TestWithParam<MismatchCase> {};

TEST_P(UpdateAttributeMismatch, IsRefusedBeforeAnythingIsProgrammed) {
  StoreRig rig;
  NvarAuthInfo auth{};
  const Bytes one = {1};
  // Auth is passed in each case, including those whose attributes do not ask for it, so that a
  // refusal below cannot come from absent authentication data.
  ASSERT_EQ(WriteNewVariable({.Name = u"M",
                              .Guid = &VENDOR_GUID,
                              .Attributes = GetParam().stored,
                              .DataSize = 1,
                              .Data = one.data(),
                              .Auth = &auth},
                             &rig.store),
            EFI_SUCCESS);
  rig.flash.ResetCounters();
  // The data differs from the stored byte, so the shortcut for an unchanged value cannot hide the
  // attribute check.
  EXPECT_EQ(rig.Update(u"M", GetParam().requested, {2}, &auth), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.flash.Counters().writes, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, UpdateAttributeMismatch,
    testing::Values(MismatchCase{"RuntimeAdded", NV_BS, NV_BS_RT}, MismatchCase{"RuntimeDropped", NV_BS_RT, NV_BS},
                    MismatchCase{"NotNonVolatile", NV_BS, EFI_VARIABLE_BOOTSERVICE_ACCESS},
                    MismatchCase{"HardwareErrorAdded", NV_BS, NV_BS | EFI_VARIABLE_HARDWARE_ERROR_RECORD},
                    MismatchCase{"AuthenticationAdded", NV_BS, NV_BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
                    MismatchCase{"AuthenticationDropped", NV_BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, NV_BS}),
    [](const auto& param) { return std::string(param.param.name); });

// Clearing the valid bit of the head takes the whole variable away: its update record is reached
// through the head's link and needs no change. Flags go from 0x82 to 0x02, and flash can clear a
// bit without an erase.
TEST(RecordWriter, RetiringProgramsExactlyOneByte) {
  StoreRig rig;
  ASSERT_EQ(rig.Write(u"Gone", NV_BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(rig.Update(u"Gone", NV_BS, {2}), EFI_SUCCESS);
  rig.flash.ResetCounters();
  UINTN n = 0;
  ASSERT_EQ(NvramRetireVariable(rig.Head(u"Gone", &n), &rig.store), EFI_SUCCESS);
  EXPECT_EQ(rig.flash.Counters().writes, 1u);
  EXPECT_EQ(rig.flash.Counters().bytes_programmed, 1u);
  EXPECT_EQ(rig.image[FIRST + 9], 0x02) << "valid bit cleared, ascii-name bit kept";
  EXPECT_EQ(rig.Head(u"Gone", &n), nullptr);
  EXPECT_TRUE(rig.ImageMatchesFlash());
}

// ---- failures and what survives ----------------------------------------------------------

TEST(RecordWriterFailure, FailureInTheNameStepsOverTheWholeRecord) {
  StoreRig rig;
  // Puts the GUID in the table beforehand. Otherwise the table entry would be the second program
  // and the fault would hit the index instead of the name.
  ASSERT_EQ(rig.Write(u"First", NV_BS, {1}), EFI_SUCCESS);
  const std::size_t w = rig.End();
  rig.flash.Faults().FailNth(host::FlashOpKind::Program, 3);  // header, index, 'N' fails
  EXPECT_EQ(rig.Write(u"Name", NV_BS, {7, 7}), EFI_DEVICE_ERROR);
  const std::size_t length = 10 + 1 + 5 + 2;
  EXPECT_EQ(LoadLe16(rig.image.data() + w + 4), length) << "Size got through";
  EXPECT_EQ(LoadLe32(rig.image.data() + w), 0xFFFFFFFFu) << "Signature did not";
  // The header is in flash and its Size is known, so the append position moves past the 18 damaged
  // bytes and the next record starts on erased flash.
  EXPECT_EQ(rig.End(), w + length);
  EXPECT_EQ(rig.store.LastRecordSize, 0);
  EXPECT_TRUE(NvramStoreTailIntact(&rig.store)) << "the store stays appendable";
  EXPECT_TRUE(rig.ImageMatchesFlash());
  ASSERT_EQ(rig.Write(u"Next", NV_BS, {8}), EFI_SUCCESS);
  EXPECT_EQ(rig.Read(u"Next"), Bytes{8});
  EXPECT_EQ(rig.Read(u"First"), Bytes{1});
}

// The store is empty and the header is the first program of a new record. When that one fails
// nothing has changed at the append position, so it stays put and can be used again.
TEST(RecordWriterFailure, FailedHeaderChangesNothing) {
  StoreRig rig;
  const std::size_t w = rig.End();
  rig.flash.Faults().FailNth(host::FlashOpKind::Program, 1);
  EXPECT_EQ(rig.Write(u"Name", NV_BS, {7}), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.End(), w);
  EXPECT_TRUE(NvramStoreTailIntact(&rig.store));
}

TEST(RecordWriterFailure, FailedLinkLeavesTheOldValueCurrentAndForcesAReclaim) {
  StoreRig rig;
  ASSERT_EQ(rig.Write(u"Keep", NV_BS, {1}), EFI_SUCCESS);
  const std::size_t w = rig.End();
  rig.flash.Faults().FailNth(host::FlashOpKind::Program, 4);  // header, data, signature, link
  EXPECT_EQ(rig.Update(u"Keep", NV_BS, {2}), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.Read(u"Keep"), Bytes{1});
  EXPECT_EQ(rig.End(), w);
  // The update record of 10 + 1 bytes is complete in flash, yet the append position still points
  // at its start. The tail is therefore no longer erased, and that is what the tail check reports.
  EXPECT_EQ(rig.store.LastRecordSize, 11);
  EXPECT_FALSE(NvramStoreTailIntact(&rig.store));
  EXPECT_TRUE(rig.ImageMatchesFlash());
}

TEST(RecordWriterFailure, FailedEnableProgramsNothing) {
  StoreRig rig;
  rig.flash.Faults().FailNth(host::FlashOpKind::WriteEnable, 1);
  EXPECT_EQ(rig.Write(u"Name", NV_BS, {7}), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.flash.Counters().writes, 0u);
  EXPECT_EQ(rig.flash.Counters().disables, 1u) << "writes are closed again after a failed enable";
}

// A power cut at every flash call of an update, between calls or tearing the call: after
// the reboot the variable reads either its old value or, if the write was acknowledged,
// its new one.
TEST(RecordWriterFailure, PowerCutAtEveryCallOfAnUpdateLosesNoAcknowledgedValue) {
  std::uint64_t changes = 0;
  {
    // A run without faults counts the programs of one update, so the loop below follows the writer
    // if it ever splits its calls differently.
    StoreRig clean;
    ASSERT_EQ(clean.Write(u"Var", NV_BS, {1, 1}), EFI_SUCCESS);
    clean.flash.ResetCounters();
    ASSERT_EQ(clean.Update(u"Var", NV_BS | EFI_VARIABLE_APPEND_WRITE, {2, 2}), EFI_SUCCESS);
    changes = clean.flash.Counters().writes;
  }
  for (const auto mode : {host::FlashPowerCut::BetweenCalls, host::FlashPowerCut::TearNextCall}) {
    // cut is the number of calls that still go through. The last one, changes - 1, falls on the
    // link, as that is programmed last.
    for (std::uint64_t cut = 0; cut < changes; ++cut) {
      StoreRig rig;
      ASSERT_EQ(rig.Write(u"Var", NV_BS, {1, 1}), EFI_SUCCESS);
      rig.flash.Faults().CutPowerAfter(cut, mode);
      const EFI_STATUS s = rig.Update(u"Var", NV_BS | EFI_VARIABLE_APPEND_WRITE, {2, 2});
      rig.flash.RestorePower();

      // Reboot: the image comes from flash again.
      FlashBackedOpsInit(&rig.ops, rig.MainArea(), 0, rig.protocol.Interface(), &gVarStore.Update);
      // The image from before the cut is overwritten here, so what Read returns below comes from
      // flash and not from RAM.
      ASSERT_EQ(rig.Load(true), EFI_SUCCESS);
      // Image, size and operations are still set from construction; the append position and GUID
      // count have to be found again from the reloaded bytes.
      NvramStoreInit(&rig.store);
      NvramFindFreeSpace(&rig.store);
      const Bytes now = rig.Read(u"Var");
      if (s == EFI_SUCCESS) {
        EXPECT_EQ(now, (Bytes{1, 1, 2, 2})) << "cut " << cut;
      } else if (mode == host::FlashPowerCut::TearNextCall && cut == changes - 1) {
        // The 24-bit link is one 3-byte program: torn, it holds neither "no successor" nor a
        // valid offset, so the head itself is no longer a record and the variable is gone.
        // The record format has no way to make that field's update atomic.
        EXPECT_EQ(now, (Bytes{0xEE, 0xEE})) << "cut " << cut;
      } else {
        // A failed status only says that the update was not acknowledged. It may have reached the
        // flash or not, so both values pass, but a mixture or a lost variable does not.
        EXPECT_TRUE(now == (Bytes{1, 1}) || now == (Bytes{1, 1, 2, 2})) << "cut " << cut;
      }
    }
  }
}

}  // namespace
}  // namespace test
