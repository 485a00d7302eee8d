// The reader behind `secureboot`'s key databases, on lists built byte by byte: whole lists
// are shown entry by entry, and a value that stops being lists is reported where it breaks,
// with the lists before that point still shown.
#include "tools/varstore/signature_database_view.h"

#include <gtest/gtest.h>

#include "platform/guids.h"
#include "tests/support/signature_list_builder.h"

namespace cli {
namespace {

using fixture::Bytes;

// Entry i is filled with 0xA0 + i, which lets a test tell the entries apart. A list is a 28-byte
// header plus 48 bytes per entry (16 for the owner GUID, 32 for the hash), so one hash makes 76
// bytes.
Bytes Hashes(std::size_t count) {
  std::vector<Bytes> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(Bytes(32, static_cast<std::uint8_t>(0xA0 + i)));
  return fixture::SignatureList(EFI_CERT_SHA256_GUID, entries);
}

// Overwrites four bytes in place, low byte first; at + 3 must lie inside the buffer.
void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(SignatureDatabaseView, WholeListsAreShownEntryByEntry) {
  const Bytes rsa = fixture::SignatureList(EFI_CERT_RSA2048_GUID, std::vector<Bytes>{Bytes(256, 0x11)});
  Bytes value = Hashes(2);
  // Lists of different types simply follow one another, so the reader must use each list's own
  // size to find the next.
  value.insert(value.end(), rsa.begin(), rsa.end());
  const tool::SignatureDatabaseView view = tool::SignatureDatabaseRead(value);
  EXPECT_EQ(view.malformed, "");
  ASSERT_EQ(view.lists.Size(), 2u);
  EXPECT_EQ(view.lists[0]["type"].AsString(), "sha256");
  ASSERT_EQ(view.lists[0]["entries"].Size(), 2u);
  std::string second;
  for (int i = 0; i < 32; ++i) second += "a1";
  EXPECT_EQ(view.lists[0]["entries"][1]["hash"].AsString(), second);
  EXPECT_EQ(view.lists[1]["type"].AsString(), "rsa2048");
  // 256 bytes of key come out as 512 hex digits.
  EXPECT_EQ(view.lists[1]["entries"][0]["data"].AsString().size(), 512u);
}

TEST(SignatureDatabaseView, AValueThatStopsBeingListsIsReportedWhereItBreaks) {
  const Bytes good = Hashes(1);
  struct Case {
    const char* what;
    Bytes value;
    std::size_t listsBefore;
    const char* reason;
  };
  // Puts the broken part after one whole 76-byte list, so the report must name offset 76 and that
  // list must still be shown.
  auto withTail = [&](Bytes tail) {
    Bytes v = good;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  Bytes tooLong = Hashes(1);
  // Offset 16 holds SignatureListSize. The list claims 77 bytes where 76 are left, the smallest
  // possible overrun.
  PutLe32(tooLong, 16, static_cast<std::uint32_t>(tooLong.size() + 1));
  Bytes tooShort = Hashes(1);
  // One byte less than the 28-byte list header.
  PutLe32(tooShort, 16, 27);
  Bytes ragged = Hashes(2);
  PutLe32(ragged, 24, 40);  // 64 bytes of entries do not divide into 40-byte ones
  Bytes ownerless = Hashes(1);
  // Offset 24 holds SignatureSize. Each entry starts with a 16-byte owner GUID, so 15 cannot hold
  // even that.
  PutLe32(ownerless, 24, 15);
  const Case cases[] = {
      {"a few bytes after the last list", withTail(Bytes(5, 0)), 1, "offset 76: 5 bytes, too few"},
      {"a list longer than what is left", withTail(tooLong), 1, "offset 76: SignatureListSize"},
      {"a list shorter than its header", tooShort, 0, "offset 0: SignatureListSize 27"},
      {"entries that do not divide the list", ragged, 0, "offset 0: SignatureSize 40"},
      {"an entry too small for its owner", ownerless, 0, "offset 0: SignatureSize 15"},
  };
  for (const Case& c : cases) {
    const tool::SignatureDatabaseView view = tool::SignatureDatabaseRead(c.value);
    EXPECT_EQ(view.lists.Size(), c.listsBefore) << c.what;
    // rfind with position 0 tests for a prefix, so the message must begin with the offset.
    EXPECT_EQ(view.malformed.rfind(c.reason, 0), 0u) << c.what << ": " << view.malformed;
  }
}

TEST(SignatureDatabaseView, AnX509EntryThatIsNotOneCertificateIsMarked) {
  // The DER bytes open a sequence that claims three bytes of content but has one. The fault is
  // inside the entry, so the list is still shown and just that entry is marked, with no sha256
  // given for it.
  const tool::SignatureDatabaseView view = tool::SignatureDatabaseRead(
      fixture::SignatureList(EFI_CERT_X509_GUID, std::vector<Bytes>{Bytes{0x30, 0x03, 1}}));
  EXPECT_EQ(view.malformed, "") << "the list itself is whole";
  ASSERT_EQ(view.lists.Size(), 1u);
  EXPECT_EQ(view.lists[0]["entries"][0]["malformed"].AsString(), "not one DER X.509 certificate");
  EXPECT_EQ(view.lists[0]["entries"][0].Find("sha256"), nullptr);
}

}  // namespace
}  // namespace cli
