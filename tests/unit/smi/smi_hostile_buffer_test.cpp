// Communication buffers written by a hostile caller: size fields at every boundary, names
// without terminators, buffers that end mid-field, pool that runs out, and a buffer that
// another processor rewrites while the handler works on it.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "tests/unit/smi/smi_rig.h"
#include "varstore/driver_state.h"
#include "varstore/smi/comm_buffer.h"

namespace smitest {
namespace {

constexpr UINT64 MAX = std::numeric_limits<UINT64>::max();

// The tests that refuse a request or run out of pool look for these three bytes afterwards, to
// show that nothing was stored or deleted.
const std::vector<fixture::Head> VARIABLES = {
    {.Name = u"AB", .Guid = VENDOR_GUID, .Data = {9, 8, 7}, .Flags = 0x81},
};

// Drops the header that the handler overwrites with its status, so that request and answer can be
// compared byte for byte. The input must hold at least SMI_COMM_HEADER_SIZE bytes; the shortest
// request in the tables below has 8.
Bytes Body(const Bytes& bytes) { return Bytes(bytes.begin() + SMI_COMM_HEADER_SIZE, bytes.end()); }

// A request built well, then damaged by `damage`. Every case is refused with `expected` and
// leaves all but CommHeader as the caller wrote it.
struct HostileCase {
  const char* label;
  std::function<Bytes()> build;
  EFI_STATUS expected = EFI_INVALID_PARAMETER;
};

// Takes the request by value, so calls can nest: one case below sets NameSize and then DataSize on
// the same copy. The eight bytes at `offset` must lie inside the request, as PutLe64 does not
// check.
Bytes With(Bytes request, std::size_t offset, UINT64 value) {
  PutLe64(request, offset, value);
  return request;
}

Bytes Truncated(Bytes request, std::size_t size) {
  request.resize(size);
  return request;
}

// "AB" with NUL in 6 bytes, followed by `room` bytes: 54 + room in all.
Bytes Get(UINT64 room) { return GetVariableRequest(u"AB", VENDOR_GUID, room); }
Bytes Set(const Bytes& data) { return SetVariableRequest(u"AB", VENDOR_GUID, 0x07, data); }
// "AB" with NUL in a 6-byte room: 38 bytes in all.
Bytes Next() { return NextNameRequest(u"AB", VENDOR_GUID, 6); }
Bytes Lock() { return LockRequest(u"AB", VENDOR_GUID); }

// Get and set share one fixed layout, so one table serves both. The undamaged request is 48 + 6 +
// 4 = 58 bytes and the sizes must add up to exactly that: DataSize 3 gives 57, DataSize 5 gives
// 59, and both are refused. NameSize 10 reaches the end, 48 + 10 = 58, but leaves no place for the
// 4 data bytes.
std::vector<HostileCase> VariableCases(UINT64 code) {
  const auto request = [code](const Bytes& data) {
    Bytes r = code == SMI_VAR_GET_VARIABLE ? Get(data.size()) : Set(data);
    return r;
  };
  const Bytes four = {1, 2, 3, 4};
  const std::size_t NAME = SMI_VARIABLE_NAME_SIZE_OFFSET;
  const std::size_t DATA = SMI_VARIABLE_DATA_SIZE_OFFSET;
  // room behind the fixed part: 6 name bytes + 4 data bytes
  return {
      {"name_size_0", [=] { return With(request(four), NAME, 0); }},
      {"name_size_1", [=] { return With(request(four), NAME, 1); }},
      {"name_size_odd", [=] { return With(request(four), NAME, 5); }},
      {"name_size_at_limit", [=] { return With(request(four), NAME, 10); }},  // data size no longer fits
      {"name_size_past_limit", [=] { return With(request(four), NAME, 12); }},
      {"name_size_max", [=] { return With(request(four), NAME, MAX); }},
      {"name_size_even_near_max", [=] { return With(request(four), NAME, MAX - 1); }},
      // 48 + NameSize + DataSize wraps to the buffer size.
      {"name_size_wraps_the_sum", [=] { return With(With(request(four), NAME, MAX - 1), DATA, 12); }},
      {"data_size_0", [=] { return With(request(four), DATA, 0); }},
      {"data_size_1", [=] { return With(request(four), DATA, 1); }},
      {"data_size_odd", [=] { return With(request(four), DATA, 3); }},
      {"data_size_past_limit", [=] { return With(request(four), DATA, 5); }},
      {"data_size_max", [=] { return With(request(four), DATA, MAX); }},
      // 48 + NameSize + DataSize wraps to 0, below the buffer size.
      {"data_size_wraps_the_sum", [=] { return With(request(four), DATA, MAX - 53); }},
      {"buffer_one_byte_longer",
       [=] {
         Bytes r = request(four);
         r.push_back(0);
         return r;
       }},
      {"name_without_terminator",
       [=] {
         Bytes r = request(four);
         // The name bytes are 41 00 42 00 00 00. Byte 4 is the low half of the NUL, so the last
         // unit becomes 'C' and no NUL is left within NameSize.
         r[SMI_VARIABLE_NAME_OFFSET + 4] = 'C';
         return r;
       }},
      {"name_terminator_only_in_the_high_byte",
       [=] {
         Bytes r = request(four);
         // The low half of the last unit stays 0 and the high half becomes 1, which makes the unit
         // 0x0100. A check of one byte instead of the whole 16-bit unit would take it for the
         // terminator.
         r[SMI_VARIABLE_NAME_OFFSET + 5] = 0x01;
         return r;
       }},
      {"ends_in_the_header", [=] { return Truncated(request(four), 8); }},
      {"ends_in_the_guid", [=] { return Truncated(request(four), 20); }},
      {"ends_in_the_name_size", [=] { return Truncated(request(four), 36); }},
      {"ends_in_the_data_size", [=] { return Truncated(request(four), 44); }},
      {"ends_after_the_fixed_part", [=] { return Truncated(request(four), 48); }},
      {"ends_in_the_name", [=] { return Truncated(request(four), 51); }},
  };
}

// The intact request is 32 + 6 = 38 bytes, and NameSize must fill the rest of the buffer: 4 gives
// 36, 8 gives 40, and both are refused. The two codes differ over the content. A lock name must be
// even in size and end with its first NUL, while the next-name call treats the field as room,
// which may be odd or larger than the name.
std::vector<HostileCase> NameCases(UINT64 code) {
  const auto request = [code]() { return code == SMI_VAR_GET_NEXT_VARIABLE_NAME ? Next() : Lock(); };
  const std::size_t NAME = SMI_NAME_SIZE_OFFSET;
  std::vector<HostileCase> cases = {
      {"name_size_0", [=] { return With(Truncated(request(), 32), NAME, 0); }},
      {"name_size_0_with_room", [=] { return With(request(), NAME, 0); }},
      {"name_size_1", [=] { return With(Truncated(request(), 33), NAME, 1); }},
      {"name_size_below_the_room", [=] { return With(request(), NAME, 4); }},
      {"name_size_past_the_room", [=] { return With(request(), NAME, 8); }},
      {"name_size_max", [=] { return With(request(), NAME, MAX); }},
      {"name_size_even_near_max", [=] { return With(request(), NAME, MAX - 1); }},
      // 32 + NameSize wraps to 0, below the buffer size.
      {"name_size_wraps_the_sum", [=] { return With(request(), NAME, MAX - 31); }},
      {"name_without_terminator",
       [=] {
         Bytes r = request();
         r[SMI_NAME_OFFSET + 4] = 'C';
         return r;
       }},
      {"ends_in_the_header", [=] { return Truncated(request(), 4 + 4); }},
      {"ends_in_the_name_size", [=] { return Truncated(request(), 12); }},
      {"ends_in_the_guid", [=] { return Truncated(request(), 24); }},
      {"ends_after_the_fixed_part", [=] { return Truncated(request(), 32); }},
  };
  if (code == SMI_VAR_LOCK_VARIABLE) {
    cases.push_back({"name_size_odd", [=] {
                       Bytes r = request();
                       // One more byte makes 39, and 32 + 7 = 39, so the sum agrees and the odd
                       // size is what is left to refuse.
                       r.push_back(0);
                       return With(r, NAME, 7);
                     }});
    cases.push_back({"terminator_not_last", [=] {
                       Bytes r = request();
                       // The 8 name bytes now read "AB", NUL, 'X'. The sum 32 + 8 = 40 agrees, but
                       // the NUL is unit 2 of units 0 to 3.
                       r.push_back('X');
                       r.push_back(0);
                       return With(r, NAME, 8);
                     }});
  } else {
    // An odd room is accepted, but the NUL must lie whole within it.
    cases.push_back({"nul_split_by_the_end", [=] {
                       Bytes r = Truncated(request(), 32);
                       // Five bytes hold two whole units and the low half of a third. That half is
                       // 0, but the other half would lie at offset 37, past the end of the buffer.
                       r.insert(r.end(), {'A', 0, 'B', 0, 0});
                       return With(r, NAME, 5);
                     }});
    cases.push_back({"nul_beyond_an_odd_room", [=] {
                       Bytes r = Truncated(request(), 32);
                       // Three bytes hold the unit 'A' and half of the next. Rounding the room up
                       // to 4 would read offset 35, one past the last byte.
                       r.insert(r.end(), {'A', 0, 'B'});
                       return With(r, NAME, 3);
                     }});
  }
  return cases;
}

std::vector<HostileCase> FixedCases() {
  return {
      {"query_one_short", [] { return Truncated(QueryRequest(0x07), 39); }},
      {"query_one_long",
       [] {
         Bytes r = QueryRequest(0x07);
         r.push_back(0);
         return r;
       }},
      {"query_header_only", [] { return Truncated(QueryRequest(0x07), 8); }},
      {"end_of_boot_one_long",
       [] {
         Bytes r = EndOfBootRequest();
         r.push_back(0);
         return r;
       }},
      {"end_of_boot_sixteen", [] { return Bytes(With(Bytes(16, 0), 0, SMI_VAR_END_OF_BOOT)); }},
  };
}

struct Suite {
  const char* code;
  std::vector<HostileCase> cases;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Suite.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Suite& suite, std::ostream* out) { *out << suite.code; }

class HostileBuffers : public testing::TestWithParam<Suite> {};

TEST_P(HostileBuffers, AreRefusedWithoutReadingOrWritingOutsideAndGiveBackTheirPool) {
  // Each case gets its own rig, so nothing a request did carries over to the next. Send succeeds
  // even when the request is refused: the refusal travels in the first eight bytes of the buffer,
  // which Status reads. The comparison needs the separate copy in `request`, because the handler
  // writes into the buffer's own storage.
  for (const HostileCase& c : GetParam().cases) {
    SCOPED_TRACE(c.label);
    SmiRig rig(VARIABLES);
    const Bytes request = c.build();
    CommBuffer comm(request);
    EXPECT_EQ(comm.Send(), EFI_SUCCESS);
    EXPECT_EQ(comm.Status(), c.expected);
    EXPECT_EQ(Body(comm.Contents()), Body(request));
    EXPECT_TRUE(comm.GuardsIntact());
    EXPECT_EQ(rig.Value(u"AB", VENDOR_GUID), (Bytes{9, 8, 7}));
    // A malformed end-of-boot request must not move the driver into its runtime phase.
    EXPECT_FALSE(gVarStore.Flags.RuntimePhase);
    EXPECT_EQ(rig.Pool.Outstanding(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Smi, HostileBuffers,
                         testing::Values(Suite{"get_variable", VariableCases(SMI_VAR_GET_VARIABLE)},
                                         Suite{"set_variable", VariableCases(SMI_VAR_SET_VARIABLE)},
                                         Suite{"get_next_variable_name", NameCases(SMI_VAR_GET_NEXT_VARIABLE_NAME)},
                                         Suite{"lock_variable", NameCases(SMI_VAR_LOCK_VARIABLE)},
                                         Suite{"fixed_size", FixedCases()}),
                         [](const testing::TestParamInfo<Suite>& param) { return param.param.code; });

// The well-formed counterparts at the limits are served: the table above refuses for the
// damage, not for the shape.
TEST(HostileBuffers, TheLimitsThemselvesAreServed) {
  // The three requests share one rig and their order matters. The delete empties the store, so the
  // last call finds nothing to name and answers EFI_NOT_FOUND. With "AB" still there, its 6 bytes
  // would not fit the 2-byte room and the status would differ.
  SmiRig rig(VARIABLES);
  CommBuffer exact(Get(3));
  exact.Send();
  EXPECT_EQ(exact.Status(), EFI_SUCCESS);
  CommBuffer noData(Set({}));  // NameSize fills the room exactly: a delete
  noData.Send();
  EXPECT_EQ(noData.Status(), EFI_SUCCESS);
  EXPECT_EQ(rig.Value(u"AB", VENDOR_GUID), std::nullopt);
  CommBuffer oneUnit(NextNameRequest(u"", {}, 2));
  oneUnit.Send();
  EXPECT_EQ(oneUnit.Status(), EFI_NOT_FOUND);
}

TEST(SmiPool, ACopyThatCannotBeMadeIsOutOfResourcesAndFreesTheOthers) {
  struct Case {
    const char* label;
    Bytes request;
    // Zero-based index of the pool request to refuse. A set copies the name first and the data
    // second, so index 1 fails while the name copy is already held.
    std::size_t failing;
  };
  for (const Case& c : {Case{"get_name", Get(3), 0}, Case{"set_name", Set({1}), 0}, Case{"set_data", Set({1}), 1},
                        Case{"next_name", Next(), 0}, Case{"lock_name", Lock(), 0}}) {
    SCOPED_TRACE(c.label);
    SmiRig rig(VARIABLES);
    rig.Pool.FailAllocation = c.failing;
    CommBuffer comm(c.request);
    comm.Send();
    EXPECT_EQ(comm.Status(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(rig.Pool.Allocations(), c.failing + 1);
    EXPECT_EQ(rig.Pool.Outstanding(), 0u);
    EXPECT_EQ(rig.Value(u"AB", VENDOR_GUID), (Bytes{9, 8, 7}));
  }
}

TEST(SmiPool, EveryServedRequestGivesItsCopiesBack) {
  SmiRig rig(VARIABLES);
  for (Bytes request : {Get(3), Get(0), GetVariableRequest(u"None", VENDOR_GUID, 1), Set({5, 6}), Next(),
                        NextNameRequest(u"", {}, 64), Lock(), QueryRequest(0x07), QueryRequest(0x02)}) {
    CommBuffer comm(request);
    comm.Send();
    EXPECT_EQ(rig.Pool.Outstanding(), 0u) << std::hex << GetLe64(request, 0);
  }
  // Seven of the nine requests carry a name and need a copy of it; the two queries carry none. The
  // bound shows that the zero counts above were not reached by allocating nothing.
  EXPECT_GE(rig.Pool.Allocations(), 7u);
}

// Another processor rewrites the buffer while the handler runs. The handler took its copy of
// the fixed part before its first allocation, so every rewrite below lands after the read.
TEST(SmiReadOnce, SetVariableUsesTheSizesAndTheNameItChecked) {
  SmiRig rig(VARIABLES);
  CommBuffer comm(SetVariableRequest(u"Gamma", VENDOR_GUID, 0x07, {0x10, 0x20, 0x30}));
  rig.Pool.OnAllocate = [&](std::size_t index) {
    std::uint8_t* buffer = comm.Data();
    if (index == 0) {  // the name copy: sizes now point far outside the buffer
      StoreLe64(buffer + SMI_VARIABLE_NAME_SIZE_OFFSET, 0x100000);
      StoreLe64(buffer + SMI_VARIABLE_DATA_SIZE_OFFSET, MAX - 1);
      // Attributes of 0 would turn the set into a delete if they were read again; 0x07 must be
      // stored.
      StoreLe32(buffer + SMI_VARIABLE_ATTRIBUTES_OFFSET, 0);
    } else {  // the data copy: the name was already copied and checked
      buffer[SMI_VARIABLE_NAME_OFFSET] = 'X';
      buffer[SMI_VARIABLE_NAME_OFFSET + 10] = 'Y';  // its terminator
    }
  };
  comm.Send();
  EXPECT_EQ(comm.Status(), EFI_SUCCESS);
  EXPECT_EQ(rig.Value(u"Gamma", VENDOR_GUID), (Bytes{0x10, 0x20, 0x30}));
  EXPECT_EQ(rig.Attributes(u"Gamma", VENDOR_GUID), 0x07u);
  EXPECT_TRUE(comm.GuardsIntact());
}

TEST(SmiReadOnce, GetVariableWritesWhereItsCheckedSizesSay) {
  SmiRig rig(VARIABLES);
  CommBuffer comm(Get(3));
  rig.Pool.OnAllocate = [&](std::size_t) {
    // If it were read again, NameSize 2 would put the data at 48 + 2 = 50, over the name, instead
    // of 48 + 6 = 54. The larger DataSize would promise room far past the end of the 57 bytes.
    StoreLe64(comm.Data() + SMI_VARIABLE_NAME_SIZE_OFFSET, 2);
    StoreLe64(comm.Data() + SMI_VARIABLE_DATA_SIZE_OFFSET, 0x100000);
  };
  comm.Send();
  const Bytes out = comm.Contents();
  EXPECT_EQ(GetLe64(out, 0), EFI_SUCCESS);
  EXPECT_EQ(GetLe64(out, SMI_VARIABLE_DATA_SIZE_OFFSET), 3u);
  EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{9, 8, 7}));
  EXPECT_TRUE(comm.GuardsIntact());
}

TEST(SmiReadOnce, GetNextVariableNameWritesNoMoreThanTheRoomItChecked) {
  SmiRig rig(VARIABLES);
  CommBuffer comm(NextNameRequest(u"", {}, 6));
  // The buffer is 32 + 6 = 38 bytes and "AB" with its NUL needs exactly 6, so the answer fills the
  // room to the last byte. The handler must write its own 6 over the 0x1000 planted here.
  rig.Pool.OnAllocate = [&](std::size_t) { StoreLe64(comm.Data() + SMI_NAME_SIZE_OFFSET, 0x1000); };
  comm.Send();
  const Bytes out = comm.Contents();
  EXPECT_EQ(GetLe64(out, 0), EFI_SUCCESS);
  EXPECT_EQ(GetLe64(out, SMI_NAME_SIZE_OFFSET), 6u);
  EXPECT_EQ(Bytes(out.begin() + SMI_NAME_OFFSET, out.end()), NameBytes(u"AB"));
  EXPECT_TRUE(comm.GuardsIntact());
}

TEST(SmiReadOnce, TheSizeCellIsReadOnceBeforeValidation) {
  SmiRig rig(VARIABLES);
  CommBuffer comm(Get(3));
  // Replaces the size after the handler has passed it to validation. That call must have seen 48 +
  // 6 + 3 = 57, and the later steps must go on with the same 57.
  rig.Validation.OnValidate = [&] { *comm.SizeCell() = 0x100000; };
  comm.Send();
  EXPECT_EQ(comm.Status(), EFI_SUCCESS);
  ASSERT_EQ(rig.Validation.Calls.size(), 1u);
  EXPECT_EQ(rig.Validation.Calls[0].Size, 57u);
  EXPECT_TRUE(comm.GuardsIntact());
}

}  // namespace
}  // namespace smitest
