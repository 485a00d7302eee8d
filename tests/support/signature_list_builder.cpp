/*
 * Serialises signature lists into byte vectors and cuts the payload out of signed updates.
 * SignatureList works out consistent sizes and hands them to SignatureListHeader, which writes
 * whatever it is given and so can also make a faulty header. Integers are written low byte first,
 * while GUIDs are copied as they lie in memory, which gives the stored layout on a little-endian
 * host.
 */
#include "tests/support/signature_list_builder.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {
namespace {

void PutLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutGuid(Bytes& out, const EFI_GUID& guid) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&guid);
  out.insert(out.end(), bytes, bytes + sizeof guid);
}

}  // namespace

Bytes SignatureListHeader(const EFI_GUID& type, std::uint32_t listSize, std::uint32_t headerSize,
                          std::uint32_t signatureSize) {
  Bytes out;
  PutGuid(out, type);
  PutLe32(out, listSize);
  PutLe32(out, headerSize);
  PutLe32(out, signatureSize);
  return out;
}

Bytes SignatureList(const EFI_GUID& type, const std::vector<Signature>& entries) {
  if (entries.empty()) throw std::invalid_argument("a well-formed list has entries");
  // An entry is a 16-byte owner GUID and its data. Two 32-byte hashes give a signature size of 48
  // and a list size of 28 + 2 * 48 = 124.
  const std::uint32_t signatureSize = static_cast<std::uint32_t>(16 + entries[0].Data.size());
  Bytes out =
      SignatureListHeader(type, static_cast<std::uint32_t>(28 + signatureSize * entries.size()), 0, signatureSize);
  for (const Signature& entry : entries) {
    // The header holds a single size for all entries, so the first entry sets it and a differing
    // one throws.
    if (entry.Data.size() + 16 != signatureSize) throw std::invalid_argument("entries of one list have one size");
    PutGuid(out, entry.Owner);
    out.insert(out.end(), entry.Data.begin(), entry.Data.end());
  }
  return out;
}

Bytes SignatureList(const EFI_GUID& type, const std::vector<Bytes>& data, const EFI_GUID& owner) {
  std::vector<Signature> entries;
  for (const Bytes& d : data) entries.push_back({owner, d});
  return SignatureList(type, entries);
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::filesystem::path SecureBootData() { return std::filesystem::path(VARSTORE_TEST_DATA) / "secureboot"; }

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes UpdatePayload(const Bytes& update) {
  constexpr std::size_t timeSize = 16;
  if (update.size() < timeSize + 4) throw std::invalid_argument("no authentication descriptor");
  std::uint32_t dwLength = 0;
  // The length is little-endian, so the loop starts at its top byte: 10 02 00 00 becomes 0x210.
  for (int i = 3; i >= 0; --i) dwLength = (dwLength << 8) | update[timeSize + i];
  // dwLength counts its own four bytes, so the payload starts at 16 + dwLength: a length of 0x210
  // puts it at offset 544. An update that ends exactly there has an empty payload.
  if (timeSize + dwLength > update.size()) throw std::invalid_argument("descriptor longer than the update");
  return Bytes(update.begin() + timeSize + dwLength, update.end());
}

}  // namespace fixture
