/*
 * Runs ValidateSetRequest over a table of variable writes and deletes and compares the returned
 * status. Each case picks a name, GUID, attributes, data and boot phase; the test turns the phase
 * into flags in the global gVarStore, copies the name into an exact-size buffer and makes one
 * call. State is reset around each case because the flags outlive it. The cases cover malformed
 * requests, runtime limits, the global and image-security tables and hardware-error records.
 */
#include "varstore/services/validate_set_request.h"

#include <gtest/gtest.h>

#include <ostream>

#include "exact_name.h"
#include "platform/guids.h"
#include "varstore/driver_state.h"

namespace {

// Stands for a GUID with no name table, so requests under it meet only the general rules.
constexpr EFI_GUID VENDOR_GUID = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// Eight bytes is also the largest DataSize used together with this buffer; a case that announces
// more needs a bigger array.
constexpr UINT8 SOME_DATA[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Boot leaves RuntimePhase clear with enforcement on, Runtime sets both flags, and
// RuntimeUnenforced sets RuntimePhase but clears EnforceRuntimeAccess.
enum class Phase { Boot, Runtime, RuntimeUnenforced };

// DataSize and WithData are separate so that a case can announce a size and still pass a null data
// pointer.
struct SetCase {
  const char* Why;
  std::u16string_view Name;
  const EFI_GUID* Guid;
  UINT32 Attributes;
  UINTN DataSize;
  bool WithData;
  Phase When;
  EFI_STATUS Expected;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.Why; }

class ValidateSetRequestTest : public ::testing::TestWithParam<SetCase> {
 protected:
  // gVarStore is shared by the whole test program, so it is reset before a case, to start from
  // known flags, and again afterwards, to keep this case's phase from reaching later tests.
  void SetUp() override { VarStoreResetState(); }
  void TearDown() override { VarStoreResetState(); }
};

// Attributes and size together decide what a request is. With size 0, 0x07 is a delete and passes
// even for an unlisted global name, while 0x47 carries the append bit 0x40, counts as a write and
// is refused by the table. With data, 0x01 lacks boot-service access (0x02) and is a delete again.
// For Boot0001, 0x47 is judged as 0x07 once the append bit is taken off, and so accepted.
TEST_P(ValidateSetRequestTest, Decides) {
  const SetCase& c = GetParam();
  // Both flags are written for every case, so the outcome doesn't depend on their values after a
  // reset. Clearing enforcement lifts only the need for runtime access: 0x03 then passes at
  // runtime, but 0x06 is still refused for lacking the non-volatile bit 0x01.
  gVarStore.Flags.RuntimePhase = c.When != Phase::Boot;
  gVarStore.Flags.EnforceRuntimeAccess = c.When != Phase::RuntimeUnenforced;
  // The buffer must be a named local, since the call below receives only a pointer into it.
  const auto name = ExactName(c.Name);
  EXPECT_EQ(ValidateSetRequest(gVarStore.Flags, name.data(), c.Guid, c.Attributes, c.DataSize,
                               c.WithData ? SOME_DATA : nullptr),
            c.Expected)
      << c.Why;
}

// These can be constexpr because the GUIDs have static storage, which makes their addresses
// constants.
constexpr EFI_GUID const* GLOBAL = &EFI_GLOBAL_VARIABLE_GUID;
constexpr EFI_GUID const* IMAGE = &EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID const* HWERR = &EFI_HARDWARE_ERROR_VARIABLE_GUID;
constexpr EFI_GUID const* VENDOR = &VENDOR_GUID;
constexpr EFI_STATUS OK = EFI_SUCCESS;
// Each refusal has this same status, so a failure can't tell which rule answered. Pairs of
// near-identical cases do that instead: under the vendor GUID 0x77 is accepted and 0x7F refused,
// and the two differ only in the hardware-error bit 0x08.
constexpr EFI_STATUS BAD = EFI_INVALID_PARAMETER;

// The rules in the order they apply; each group shows that an earlier rule wins over a
// later one that would have accepted the request.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateSetRequestTest,
    ::testing::Values(
        SetCase{"empty name", u"", VENDOR, 0x07, 8, true, Phase::Boot, BAD},
        SetCase{"missing GUID", u"MyVar", nullptr, 0x07, 8, true, Phase::Boot, BAD},
        SetCase{"missing GUID on a delete", u"MyVar", nullptr, 0x00, 0, false, Phase::Boot, BAD},
        // Unserved attribute bits, also for a vendor GUID and for a delete.
        SetCase{"0x87 under a vendor GUID", u"MyVar", VENDOR, 0x87, 8, true, Phase::Boot, BAD},
        SetCase{"0x80 on a delete", u"MyVar", VENDOR, 0x80, 0, false, Phase::Boot, BAD},
        SetCase{"bit 8", u"MyVar", VENDOR, 0x107, 8, true, Phase::Boot, BAD},
        SetCase{"bit 31", u"MyVar", VENDOR, 0x80000007, 8, true, Phase::Boot, BAD},
        SetCase{"every served bit", u"MyVar", VENDOR, 0x7F, 8, true, Phase::Boot, BAD},  // HR under a vendor GUID
        SetCase{"served bits under a vendor GUID", u"MyVar", VENDOR, 0x77, 8, true, Phase::Boot, OK},
        // Runtime access needs boot-service access, even on what would be a delete.
        SetCase{"RT without BS", u"MyVar", VENDOR, 0x05, 8, true, Phase::Boot, BAD},
        SetCase{"RT alone, no data", u"MyVar", VENDOR, 0x04, 0, false, Phase::Boot, BAD},
        // Data announced but missing, even when BS is clear (a delete).
        SetCase{"size without data", u"MyVar", VENDOR, 0x07, 8, false, Phase::Boot, BAD},
        SetCase{"size without data, BS clear", u"MyVar", VENDOR, 0x00, 8, false, Phase::Boot, BAD},
        // After the end of boot: non-volatile only, runtime access while enforced; a delete
        // with attributes 0 passes, one with attributes is held to the same rules.
        SetCase{"runtime volatile write", u"MyVar", VENDOR, 0x06, 8, true, Phase::Runtime, BAD},
        SetCase{"runtime write without RT", u"MyVar", VENDOR, 0x03, 8, true, Phase::Runtime, BAD},
        SetCase{"runtime write without RT, unenforced", u"MyVar", VENDOR, 0x03, 8, true, Phase::RuntimeUnenforced,
                OK},
        SetCase{"runtime volatile write, unenforced", u"MyVar", VENDOR, 0x06, 8, true, Phase::RuntimeUnenforced, BAD},
        SetCase{"runtime NV write", u"MyVar", VENDOR, 0x07, 8, true, Phase::Runtime, OK},
        SetCase{"runtime delete, attributes 0", u"MyVar", VENDOR, 0x00, 0, false, Phase::Runtime, OK},
        SetCase{"runtime delete of a volatile", u"MyVar", VENDOR, 0x06, 0, false, Phase::Runtime, BAD},
        SetCase{"runtime hardware-error record without RT", u"HwErrRec0001", HWERR, 0x0B, 8, true, Phase::Runtime,
                BAD},
        SetCase{"runtime hardware-error record", u"HwErrRec0001", HWERR, 0x0F, 8, true, Phase::Runtime, OK},
        // Deletes are never held against the tables.
        SetCase{"delete BootOrder, attributes 0", u"BootOrder", GLOBAL, 0x00, 0, false, Phase::Boot, OK},
        SetCase{"delete BootOrder, wrong attributes", u"BootOrder", GLOBAL, 0x03, 0, false, Phase::Boot, OK},
        SetCase{"write BootOrder, wrong attributes", u"BootOrder", GLOBAL, 0x03, 4, true, Phase::Boot, BAD},
        SetCase{"delete unlisted global", u"MyVar", GLOBAL, 0x07, 0, false, Phase::Boot, OK},
        SetCase{"write without BS is a delete", u"MyVar", GLOBAL, 0x01, 8, true, Phase::Boot, OK},
        SetCase{"empty append is a write", u"MyVar", GLOBAL, 0x47, 0, false, Phase::Boot, BAD},
        SetCase{"delete unlisted image-security name", u"dbz", IMAGE, 0x00, 0, false, Phase::Boot, OK},
        // The tables judge the mask without APPEND_WRITE.
        SetCase{"Boot0001 NV|BS|RT", u"Boot0001", GLOBAL, 0x07, 8, true, Phase::Boot, OK},
        SetCase{"Boot0001 append", u"Boot0001", GLOBAL, 0x47, 8, true, Phase::Boot, OK},
        SetCase{"Boot0001 NV|BS", u"Boot0001", GLOBAL, 0x03, 8, true, Phase::Boot, BAD},
        SetCase{"Boot0001 BS|RT", u"Boot0001", GLOBAL, 0x06, 8, true, Phase::Boot, BAD},
        SetCase{"unlisted global", u"MyVar", GLOBAL, 0x07, 8, true, Phase::Boot, BAD},
        SetCase{"PK without time-based bit", u"PK", GLOBAL, 0x07, 8, true, Phase::Boot, BAD},
        SetCase{"PK with time-based bit", u"PK", GLOBAL, 0x27, 8, true, Phase::Boot, OK},
        SetCase{"db append", u"db", IMAGE, 0x67, 8, true, Phase::Boot, OK},
        SetCase{"db without time-based bit", u"db", IMAGE, 0x07, 8, true, Phase::Boot, BAD},
        SetCase{"unlisted image-security name", u"dbz", IMAGE, 0x27, 8, true, Phase::Boot, BAD},
        SetCase{"global name under image-security GUID", u"BootOrder", IMAGE, 0x07, 8, true, Phase::Boot, BAD},
        // Language variables keep their attributes.
        SetCase{"PlatformLang NV|BS|RT", u"PlatformLang", GLOBAL, 0x07, 8, true, Phase::Boot, OK},
        SetCase{"PlatformLang BS|RT", u"PlatformLang", GLOBAL, 0x06, 8, true, Phase::Boot, BAD},
        SetCase{"Lang BS|RT", u"Lang", GLOBAL, 0x06, 8, true, Phase::Boot, BAD},
        SetCase{"LangCodes BS|RT", u"LangCodes", GLOBAL, 0x06, 8, true, Phase::Boot, OK},
        SetCase{"PlatformLangCodes NV|BS|RT", u"PlatformLangCodes", GLOBAL, 0x07, 8, true, Phase::Boot, BAD},
        // Hardware-error records: only writes with the attribute are held to the name rule,
        // and under the tables' GUIDs the attribute is refused.
        SetCase{"record", u"HwErrRec0001", HWERR, 0x0F, 8, true, Phase::Boot, OK},
        SetCase{"record, lower-case digits", u"HwErrRecFFff", HWERR, 0x0F, 8, true, Phase::Boot, OK},
        SetCase{"record, bad digit", u"HwErrRec00G1", HWERR, 0x0F, 8, true, Phase::Boot, BAD},
        SetCase{"record, 11 characters", u"HwErrRec001", HWERR, 0x0F, 8, true, Phase::Boot, BAD},
        SetCase{"record, 13 characters", u"HwErrRec00001", HWERR, 0x0F, 8, true, Phase::Boot, BAD},
        SetCase{"record, prefix case", u"hwerrrec0001", HWERR, 0x0F, 8, true, Phase::Boot, BAD},
        SetCase{"record under a vendor GUID", u"HwErrRec0001", VENDOR, 0x0F, 8, true, Phase::Boot, BAD},
        SetCase{"record under the global GUID", u"HwErrRec0001", GLOBAL, 0x0F, 8, true, Phase::Boot, BAD},
        SetCase{"hardware-error GUID without the attribute", u"AnyName", HWERR, 0x07, 8, true, Phase::Boot, OK},
        SetCase{"delete of a bad record name", u"AnyName", HWERR, 0x0F, 0, false, Phase::Boot, OK},
        SetCase{"append to a record", u"HwErrRec0001", HWERR, 0x4F, 8, true, Phase::Boot, OK}));

// A null name can't be written as a SetCase, because ExactName always yields a real buffer, even
// for an empty view. As a plain TEST it also gets no SetUp from the fixture and has to reset the
// state itself.
TEST(ValidateSetRequest, RefusesAMissingName) {
  VarStoreResetState();
  EXPECT_EQ(ValidateSetRequest(gVarStore.Flags, nullptr, &VENDOR_GUID, 0x07, 8, SOME_DATA), EFI_INVALID_PARAMETER);
}

}  // namespace
