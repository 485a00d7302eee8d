/*
 * Tests two routines on UEFI signature lists: one accepts or refuses a whole value, the other
 * deletes from a new value the entries a stored value already holds. Values are built as bytes and
 * mostly copied into heap blocks of their own size before the call. The validation tests share a
 * fixture whose parse arena must have no block in use after a call through its helper. The removal
 * tests compare status, returned size and remaining bytes. The last test runs both routines over
 * published update files, splitting payloads into entries and regrouping them into stored values
 * and expected remainders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/efi_status.h"
#include "platform/guids.h"
#include "tests/support/der_builder.h"
#include "tests/support/signature_list_builder.h"
#include "varstore/auth/parse_arena.h"
#include "varstore/auth/remove_duplicate_signatures.h"
#include "varstore/auth/signature_list.h"
#include "varstore/auth/validate_signature_lists.h"

namespace auth {
namespace {

using fixture::Bytes;
using fixture::Concat;
using fixture::OWNER_A;
using fixture::OWNER_B;
using fixture::SignatureList;
using fixture::SignatureListHeader;

// A type UEFI defines that key variables may not hold.
constexpr EFI_GUID EFI_CERT_SHA1_GUID = {
    0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};

// Counts up from the seed, wrapping at 256, so different seeds give different data of the same
// length: Hash(0xA0) is A0 to BF and Hash(0xB0) is B0 to CF.
Bytes Hash(std::uint8_t seed, std::size_t size = 32) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

// A copy of exactly the bytes given, so the sanitizer build stops at any read past them.
class Exact {
 public:
  // At least one byte is allocated even for an empty value, which gives bytes(0) a real pointer to
  // start from.
  explicit Exact(const Bytes& bytes)
      : size_(bytes.size()), data_(std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size_, 1))) {
    // An empty vector may return a null data pointer, and memcpy does not allow null even for a
    // length of 0.
    if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  // An empty value is passed on as a null pointer with size 0, which is how the "no data" case
  // reaches the validator.
  std::uint8_t* data() { return size_ == 0 ? nullptr : data_.get(); }
  UINTN size() const { return size_; }
  // Reads back the first bytes after a call has changed them in place. The size must not exceed
  // the one the object was built with.
  Bytes bytes(UINTN size) const { return Bytes(data_.get(), data_.get() + size); }

 private:
  // Has to stay declared before data_: members are initialised in declaration order, and the
  // allocation uses this size.
  UINTN size_;
  std::unique_ptr<std::uint8_t[]> data_;
};

// Gives each test a new arena over its own heap block. GoogleTest builds a fresh fixture object
// per test, so nothing left in the arena by one test reaches the next.
class SignatureLists : public testing::Test {
 protected:
  void SetUp() override { arena_ = ParseArenaInit(block_->data(), block_->size()); }

  // Besides returning the status, this checks on success and failure alike that validation left no
  // arena block allocated. Tests that pass a null arena or a null value have to call
  // ValidateSignatureLists directly.
  EFI_STATUS Validate(const Bytes& value) {
    Exact copy(value);
    const EFI_STATUS status = ValidateSignatureLists(arena_, copy.data(), copy.size());
    EXPECT_EQ(ParseArenaBlocksInUse(arena_), 0u);
    return status;
  }

  bool ArenaEmpty() const {
    // Looks at the bytes of the whole region, a stricter test than counting blocks: a block that
    // was freed but not wiped would still show up here.
    return std::all_of(arena_->RegionBase, arena_->RegionBase + arena_->RegionSize,
                       [](std::uint8_t b) { return b == 0; });
  }

  std::unique_ptr<std::array<std::uint8_t, PARSE_ARENA_SIZE>> block_ =
      std::make_unique<std::array<std::uint8_t, PARSE_ARENA_SIZE>>();
  ParseArena* arena_ = nullptr;
};

Bytes Certificate() { return der::Certificate{}.Build(); }

// The nine types are X.509, covered in the table, and the eight in the loop below it.
TEST_F(SignatureLists, ValidationAcceptsWellFormedListsOfTheNineTypes) {
  const Bytes sha = SignatureList(EFI_CERT_SHA256_GUID, {Hash(1), Hash(2)});
  // As long as the good certificate because all entries of one list share a SignatureSize. The
  // bytes read as a SEQUENCE of 48 bytes whose first element claims 48 bytes again, with only 46
  // left.
  const Bytes badCertificate = Bytes(Certificate().size(), 0x30);
  struct Case {
    const char* What;
    Bytes Value;
    EFI_STATUS Expected;
  };
  // SignatureListHeader takes type, SignatureListSize, SignatureHeaderSize and SignatureSize.
  // Sizes are chosen so that one rule fails at a time. With 76 and 47, the 76 - 28 = 48 bytes of
  // entries leave a remainder of 1. With 45 and 1, the 17 bytes divide evenly, so just the 16-byte
  // owner minimum can refuse them. With 77 and 1, the list adds up exactly (28 + 1 + 48), so the
  // nonzero header size is what gets refused. A 28-byte tail announcing 28 does fit, so it is
  // judged as a list and fails for having no entry.
  const Case cases[] = {
      {"one SHA-256 list", sha, EFI_SUCCESS},
      {"two lists back to back", Concat({sha, SignatureList(EFI_CERT_X509_GUID, {Certificate()})}), EFI_SUCCESS},
      {"45 bytes: one 17-byte entry of a SHA-256 list", SignatureList(EFI_CERT_SHA256_GUID, {Bytes{0x42}}),
       EFI_SUCCESS},
      {"44 bytes", SignatureList(EFI_CERT_SHA256_GUID, {Bytes{}}), EFI_INVALID_PARAMETER},
      {"SignatureSize 0", Concat({SignatureListHeader(EFI_CERT_SHA256_GUID, 48, 0, 0), Hash(0, 20)}),
       EFI_INVALID_PARAMETER},
      {"SignatureSize not dividing the entries",
       Concat({SignatureListHeader(EFI_CERT_SHA256_GUID, 76, 0, 47), Hash(0, 48)}), EFI_INVALID_PARAMETER},
      {"SignatureSize below an owner's 16 bytes",
       Concat({SignatureListHeader(EFI_CERT_SHA256_GUID, 45, 0, 1), Hash(0, 17)}), EFI_INVALID_PARAMETER},
      {"an X.509 list of 1-byte entries", Concat({SignatureListHeader(EFI_CERT_X509_GUID, 45, 0, 1), Hash(0, 17)}),
       EFI_INVALID_PARAMETER},
      {"SignatureHeaderSize 1", Concat({SignatureListHeader(EFI_CERT_SHA256_GUID, 77, 1, 48), Hash(0, 49)}),
       EFI_INVALID_PARAMETER},
      {"SignatureListSize 0", Concat({SignatureListHeader(EFI_CERT_SHA256_GUID, 0, 0, 48), Hash(0, 48)}),
       EFI_INVALID_PARAMETER},
      {"a type key variables may not hold", SignatureList(EFI_CERT_SHA1_GUID, {Hash(1, 20)}), EFI_INVALID_PARAMETER},
      {"a bad list behind a good one", Concat({sha, SignatureList(EFI_CERT_SHA1_GUID, {Hash(1, 20)})}),
       EFI_INVALID_PARAMETER},
      // Bytes too few for the list they announce end the value.
      {"a 30-byte tail announcing 100 bytes",
       Concat({sha, SignatureListHeader(EFI_CERT_SHA256_GUID, 100, 0, 48), Bytes(2)}), EFI_SUCCESS},
      {"the same tail alone", Concat({SignatureListHeader(EFI_CERT_SHA256_GUID, 100, 0, 48), Bytes(2)}),
       EFI_SECURITY_VIOLATION},
      {"a 20-byte tail, shorter than a header", Concat({sha, Bytes(20, 0xFF)}), EFI_SUCCESS},
      {"20 bytes alone", Bytes(20, 0xFF), EFI_SECURITY_VIOLATION},
      {"a 1-byte tail", Concat({sha, Bytes(1)}), EFI_SUCCESS},
      {"a 28-byte tail that announces itself", Concat({sha, SignatureListHeader(EFI_CERT_SHA256_GUID, 28, 0, 48)}),
       EFI_INVALID_PARAMETER},
      // X.509 lists: only the first certificate is parsed.
      {"an X.509 list whose second certificate is malformed",
       SignatureList(EFI_CERT_X509_GUID, {Certificate(), badCertificate}), EFI_SUCCESS},
      {"an X.509 list whose first certificate is malformed",
       SignatureList(EFI_CERT_X509_GUID, {badCertificate, Certificate()}), EFI_INVALID_PARAMETER},
      {"an X.509 list of empty entries", Concat({SignatureListHeader(EFI_CERT_X509_GUID, 60, 0, 16), Bytes(32)}),
       EFI_INVALID_PARAMETER},
      {"no data", {}, EFI_SECURITY_VIOLATION},
  };
  // The statuses differ by cause: a value without one complete list at its start gives
  // EFI_SECURITY_VIOLATION, while a list that fits but breaks a rule gives EFI_INVALID_PARAMETER.
  for (const Case& c : cases) {
    EXPECT_EQ(Validate(c.Value), c.Expected) << c.What;
    EXPECT_TRUE(ArenaEmpty()) << c.What;
  }
  // The 48-byte data makes 64-byte entries for all eight types, although a SHA-256 digest has 32
  // bytes. Acceptance shows that validation does not tie the entry size to these types.
  for (const EFI_GUID* type : {&EFI_CERT_X509_SHA256_GUID, &EFI_CERT_X509_SHA384_GUID, &EFI_CERT_X509_SHA512_GUID,
                               &EFI_CERT_SHA256_GUID, &EFI_CERT_RSA2048_GUID, &EFI_CERT_RSA2048_SHA256_GUID,
                               &EFI_CERT_RSA2048_SHA1_GUID, &EFI_CERT_EXTERNAL_MANAGEMENT_GUID}) {
    EXPECT_EQ(Validate(SignatureList(*type, {Hash(7, 48)})), EFI_SUCCESS) << std::hex << type->Data1;
  }
  // A null pointer is refused even though the length claims 100 bytes.
  EXPECT_EQ(ValidateSignatureLists(arena_, nullptr, 100), EFI_SECURITY_VIOLATION);
  // The largest list of 48-byte entries under the limit: (196608 - 28) / 48 gives 4095 entries, so
  // the value is 28 + 4095 * 48 = 196588 bytes.
  const Bytes large =
      SignatureList(EFI_CERT_SHA256_GUID, std::vector<Bytes>((SIGNATURE_LISTS_MAX_SIZE - 28) / 48, Hash(3)));
  EXPECT_EQ(Validate(large), EFI_SUCCESS);
  // Adds 196608 - 196588 + 1 = 21 zero bytes, one byte over the limit. A tail that short would
  // otherwise be ignored, so the refusal can come from the total size alone.
  EXPECT_EQ(Validate(Concat({large, Bytes(SIGNATURE_LISTS_MAX_SIZE - large.size() + 1)})), EFI_SECURITY_VIOLATION)
      << "a value above 0x30000 bytes";
}

TEST_F(SignatureLists, ValidationEmptiesTheArenaAroundEachCertificate) {
  // Whatever an earlier user left in the arena is gone before the parse and after it.
  std::memset(ParseArenaAlloc(arena_, 500), 0x77, 500);
  // The 500-byte block above is still allocated here. The helper's check for blocks in use passes
  // because validation also drops blocks it did not allocate itself.
  EXPECT_EQ(Validate(SignatureList(EFI_CERT_X509_GUID, {Certificate()})), EFI_SUCCESS);
  EXPECT_TRUE(ArenaEmpty());
  // Without an arena no certificate parses, while lists of digests still pass.
  const Bytes x509 = SignatureList(EFI_CERT_X509_GUID, {Certificate()});
  const Bytes sha = SignatureList(EFI_CERT_SHA256_GUID, {Hash(1)});
  EXPECT_EQ(ValidateSignatureLists(nullptr, x509.data(), x509.size()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ValidateSignatureLists(nullptr, sha.data(), sha.size()), EFI_SUCCESS);
}

// Left is what New must hold after the call, cut to the returned size. It is empty exactly where
// EFI_ALREADY_STARTED is expected.
struct RemovalCase {
  const char* What;
  Bytes New;
  Bytes Old;
  EFI_STATUS Expected;
  Bytes Left;
};

// An entry counts as held when type, SignatureSize and data agree; the owner is ignored. A list
// that loses its last entry goes together with its header, and the lists behind it move forward.
TEST(RemoveDuplicateSignatures, RemovesHeldEntriesAndEmptiedLists) {
  const Bytes a = Hash(0xA0);
  const Bytes b = Hash(0xB0);
  const Bytes c = Hash(0xC0);
  // 28 + 3 * 48 = 172 bytes. With b removed the list must shrink to 124 bytes and its
  // SignatureListSize must follow, since the whole result is compared with a freshly built list.
  const Bytes sha = SignatureList(EFI_CERT_SHA256_GUID, {a, b, c});
  // Two kinds of damage in Old are told apart. If SignatureListSize cannot be used (0, 27, or 77
  // with 76 bytes remaining), the next list cannot be found and the walk stops. If only the inner
  // sizes are unusable, the list is skipped by its SignatureListSize and later lists still count.
  // The header size 0xFFFFFFFF matters because 28 plus it wraps to 27 in 32 bits, which would look
  // as if it fitted. In the last case 20 bytes survive, so the status is EFI_SUCCESS although the
  // sole list is gone.
  const RemovalCase cases[] = {
      {"one of three entries held", sha, SignatureList(EFI_CERT_SHA256_GUID, {b}), EFI_SUCCESS,
       SignatureList(EFI_CERT_SHA256_GUID, {a, c})},
      {"all three held, in another order",
       sha,
       SignatureList(EFI_CERT_SHA256_GUID, {c, a, b}),
       EFI_ALREADY_STARTED,
       {}},
      {"the only entry of the only list",
       SignatureList(EFI_CERT_SHA256_GUID, {a}),
       SignatureList(EFI_CERT_SHA256_GUID, {a}),
       EFI_ALREADY_STARTED,
       {}},
      {"a held list in front of another",
       Concat({SignatureList(EFI_CERT_SHA256_GUID, {a}), SignatureList(EFI_CERT_RSA2048_GUID, {Hash(1, 256)})}),
       SignatureList(EFI_CERT_SHA256_GUID, {a}), EFI_SUCCESS, SignatureList(EFI_CERT_RSA2048_GUID, {Hash(1, 256)})},
      {"the owner does not count",
       sha,
       SignatureList(EFI_CERT_SHA256_GUID, {a, b, c}, OWNER_B),
       EFI_ALREADY_STARTED,
       {}},
      {"the same data under another type", sha, SignatureList(EFI_CERT_X509_SHA256_GUID, {a, b, c}), EFI_SUCCESS,
       sha},
      {"the same bytes in entries of another size",
       SignatureList(EFI_CERT_SHA256_GUID, {Bytes(a.begin(), a.begin() + 20)}),
       SignatureList(EFI_CERT_SHA256_GUID, {Bytes(a.begin(), a.begin() + 20), Bytes(20)}),
       EFI_ALREADY_STARTED,
       {}},
      {"a list of another SignatureSize", SignatureList(EFI_CERT_SHA256_GUID, {a}),
       SignatureList(EFI_CERT_SHA256_GUID, {Hash(0xA0, 33)}), EFI_SUCCESS, SignatureList(EFI_CERT_SHA256_GUID, {a})},
      {"one entry held twice in New: the emptied list goes whole",
       SignatureList(EFI_CERT_SHA256_GUID, {a, a}),
       SignatureList(EFI_CERT_SHA256_GUID, {a}),
       EFI_ALREADY_STARTED,
       {}},
      {"entries held by lists of two Old lists", Concat({sha, SignatureList(EFI_CERT_SHA256_GUID, {Hash(1), b})}),
       Concat({SignatureList(EFI_CERT_SHA256_GUID, {b}), SignatureList(EFI_CERT_RSA2048_GUID, {Hash(1, 256)}),
               SignatureList(EFI_CERT_SHA256_GUID, {c, Hash(1)})}),
       EFI_SUCCESS, SignatureList(EFI_CERT_SHA256_GUID, {a})},
      {"nothing held", sha, SignatureList(EFI_CERT_SHA256_GUID, {Hash(9)}), EFI_SUCCESS, sha},
      {"owners of the entries left stay",
       SignatureList(EFI_CERT_SHA256_GUID, std::vector<fixture::Signature>{{OWNER_A, a}, {OWNER_B, b}}),
       SignatureList(EFI_CERT_SHA256_GUID, {a}), EFI_SUCCESS,
       SignatureList(EFI_CERT_SHA256_GUID, std::vector<fixture::Signature>{{OWNER_B, b}})},
      // Stored lists were not validated again: a walk of them ends where a list does not fit.
      {"Old ends at a SignatureListSize of 0", sha,
       Concat({SignatureListHeader(EFI_CERT_SHA256_GUID, 0, 0, 48), SignatureList(EFI_CERT_SHA256_GUID, {a})}),
       EFI_SUCCESS, sha},
      {"Old ends at a SignatureListSize below a header", sha,
       Concat({SignatureList(EFI_CERT_SHA256_GUID, {b}), SignatureListHeader(EFI_CERT_SHA256_GUID, 27, 0, 48),
               Hash(0xC0, 48)}),
       EFI_SUCCESS, SignatureList(EFI_CERT_SHA256_GUID, {a, c})},
      {"Old ends at a list longer than what remains", sha,
       Concat({SignatureList(EFI_CERT_SHA256_GUID, {b}), SignatureListHeader(EFI_CERT_SHA256_GUID, 77, 0, 48),
               Hash(0xA0, 48)}),
       EFI_SUCCESS, SignatureList(EFI_CERT_SHA256_GUID, {a, c})},
      {"Old ends at a tail shorter than a header", sha,
       Concat({SignatureList(EFI_CERT_SHA256_GUID, {c}), Bytes(27, 0x30)}), EFI_SUCCESS,
       SignatureList(EFI_CERT_SHA256_GUID, {a, b})},
      {"an Old list of 1-byte entries is stepped over", sha,
       Concat({SignatureListHeader(EFI_CERT_SHA256_GUID, 60, 0, 1), Bytes(32, 0xA0),
               SignatureList(EFI_CERT_SHA256_GUID, {a})}),
       EFI_SUCCESS, SignatureList(EFI_CERT_SHA256_GUID, {b, c})},
      {"an Old list whose header does not fit it is stepped over", sha,
       Concat({SignatureListHeader(EFI_CERT_SHA256_GUID, 76, 0xFFFFFFFF, 48), a, Bytes(16),
               SignatureList(EFI_CERT_SHA256_GUID, {c})}),
       EFI_SUCCESS, SignatureList(EFI_CERT_SHA256_GUID, {a, b})},
      {"New's tail too short for a list is kept", Concat({SignatureList(EFI_CERT_SHA256_GUID, {a}), Bytes(20, 0x01)}),
       SignatureList(EFI_CERT_SHA256_GUID, {a}), EFI_SUCCESS, Bytes(20, 0x01)},
  };
  for (const RemovalCase& rc : cases) {
    Exact fresh(rc.New);
    Exact old(rc.Old);
    // Goes in as the length of New and comes out as the length left. Bytes behind the new length
    // are not compared.
    UINTN size = fresh.size();
    EXPECT_EQ(RemoveDuplicateSignatures(fresh.data(), &size, old.data(), old.size()), rc.Expected) << rc.What;
    EXPECT_EQ(fresh.bytes(size), rc.Left) << rc.What;
    EXPECT_EQ(old.bytes(old.size()), rc.Old) << rc.What << ": Old is only read";
  }
}

// Covers the ways of having nothing to compare against: a null Old, an Old of length 0, and Old
// being the same buffer as New.
TEST(RemoveDuplicateSignatures, WithoutAStoredValueNothingChanges) {
  Bytes value = SignatureList(EFI_CERT_SHA256_GUID, {Hash(1)});
  const Bytes before = value;
  UINTN size = value.size();
  EXPECT_EQ(RemoveDuplicateSignatures(value.data(), &size, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(RemoveDuplicateSignatures(value.data(), &size, value.data(), 0), EFI_SUCCESS);
  // Compared with itself, the value would hold all its own entries and be emptied, so the shared
  // pointer has to be recognised before any removal.
  EXPECT_EQ(RemoveDuplicateSignatures(value.data(), &size, value.data(), value.size()), EFI_SUCCESS) << "New is Old";
  EXPECT_EQ(size, value.size());
  EXPECT_EQ(value, before);
  // The missing size pointer is refused even though New is Old here, a combination that succeeded
  // above.
  EXPECT_EQ(RemoveDuplicateSignatures(value.data(), nullptr, value.data(), value.size()), EFI_INVALID_PARAMETER);
}

// --- The signature lists of the published updates. ---

struct Entry {
  EFI_GUID Type;
  std::uint32_t SignatureSize;
  Bytes Raw;  // owner and data
};

// Every entry of a validated value, in order.
std::vector<Entry> Entries(const Bytes& value) {
  std::vector<Entry> out;
  // The value must have passed validation: a SignatureListSize of 0 would keep this loop in place
  // forever. Fewer than 28 bytes at the end are ignored.
  for (std::size_t at = 0; at + SIGNATURE_LIST_HEADER_SIZE <= value.size();) {
    // The leading colons pick the global struct; plain SignatureList is the fixture's builder
    // function in this file.
    const ::SignatureList list = SignatureListLoad(value.data() + at);
    EFI_GUID type;
    // Copied instead of cast, because a list may start at an address that is not aligned for an
    // EFI_GUID.
    std::memcpy(&type, value.data() + at, sizeof type);
    for (std::size_t e = 0; e < SignatureListEntryCount(&list); ++e) {
      const std::size_t entry = at + SignatureListEntryOffset(&list, e);
      out.push_back(
          {type, list.SignatureSize, Bytes(value.begin() + entry, value.begin() + entry + list.SignatureSize)});
    }
    at += list.ListSize;
  }
  return out;
}

// Lists of the entries given, a new list wherever type or size changes.
Bytes ListsOf(const std::vector<Entry>& entries) {
  // Neighbouring lists of equal type and size come out merged, so the result matches the original
  // bytes only if the original had no such neighbours, no tail and no signature headers.
  Bytes out;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    Bytes body;
    // Entry i matches itself, so j moves at least one step and the outer loop ends.
    for (; j < entries.size() && GuidEqual(&entries[j].Type, &entries[i].Type) &&
           entries[j].SignatureSize == entries[i].SignatureSize;
         ++j) {
      body.insert(body.end(), entries[j].Raw.begin(), entries[j].Raw.end());
    }
    out = Concat({out,
                  SignatureListHeader(entries[i].Type, static_cast<std::uint32_t>(28 + body.size()), 0,
                                      entries[i].SignatureSize),
                  body});
    i = j;
  }
  return out;
}

// Works on a copy and overwrites the first 16 bytes of Raw, where the owner stands; the data
// behind it stays.
Entry UnderOwner(Entry entry, const EFI_GUID& owner) {
  std::memcpy(entry.Raw.data(), &owner, sizeof owner);
  return entry;
}

std::vector<std::string> UpdateFiles() {
  return {"DBUpdate2024.bin",
          "DBUpdate3P2023.bin",
          "DBUpdateOROM2023.bin",
          "DBXUpdate2024.bin",
          "DBXUpdateSVN.bin",
          "DBXUpdate_amd64.bin",
          "KEKUpdate_WindowsOEMDevicesPK.bin"};
}

TEST_F(SignatureLists, PublishedUpdatesPassAndAddNothingToAValueThatHoldsThem) {
  for (const std::string& name : UpdateFiles()) {
    SCOPED_TRACE(name);
    // The payload is what the helper takes out of the update file; the file as a whole is not a
    // list value.
    const Bytes payload = fixture::UpdatePayload(fixture::ReadFile(fixture::SecureBootData() / "updates" / name));
    EXPECT_EQ(Validate(payload), EFI_SUCCESS);
    EXPECT_TRUE(ArenaEmpty());
    const std::vector<Entry> entries = Entries(payload);
    ASSERT_FALSE(entries.empty());
    // Besides ruling out a tail, equal size shows that no lists were merged, as each merge would
    // save a 28-byte header. The comparison with ListsOf(rest) below builds on that.
    EXPECT_EQ(ListsOf(entries).size(), payload.size()) << "the payload is whole lists";

    // Appended to a value that already holds it, owners changed: nothing is left.
    std::vector<Entry> held;
    for (const Entry& e : entries) held.push_back(UnderOwner(e, OWNER_B));
    Exact fresh(payload);
    // The unrelated list in front makes the search go past a first list that holds nothing useful.
    Exact old(Concat({SignatureList(EFI_CERT_SHA256_GUID, {Hash(0x99)}), ListsOf(held)}));
    UINTN size = fresh.size();
    EXPECT_EQ(RemoveDuplicateSignatures(fresh.data(), &size, old.data(), old.size()), EFI_ALREADY_STARTED);
    EXPECT_EQ(size, 0u);

    // Appended to a value that holds every other entry of it: exactly the rest is left, in
    // the payload's own lists and order.
    std::vector<Entry> part;
    std::vector<Entry> rest;
    // Odd indexes go to part and even ones to rest: of five entries, 1 and 3 are held and 0, 2 and
    // 4 must remain. Entry 0 is in rest, so something is left even of a one-entry payload. An
    // entry present at both an odd and an even index would break the expectation.
    for (std::size_t i = 0; i < entries.size(); ++i) (i % 2 == 1 ? part : rest).push_back(entries[i]);
    // Keeps Old from being empty when the payload has one entry. The owner replaces the first 16
    // of the 48 bytes, so the data starts at 0x65.
    part.push_back(UnderOwner({EFI_CERT_SHA256_GUID, 48, Hash(0x55, 48)}, OWNER_B));
    Exact again(payload);
    Exact partial(ListsOf(part));
    size = again.size();
    EXPECT_EQ(RemoveDuplicateSignatures(again.data(), &size, partial.data(), partial.size()), EFI_SUCCESS);
    EXPECT_EQ(again.bytes(size), ListsOf(rest));
    // The shortened value must itself be valid, with its list sizes corrected.
    EXPECT_EQ(Validate(again.bytes(size)), EFI_SUCCESS);
  }
}

}  // namespace
}  // namespace auth
