// CheckPkcs7Signature of the host's signature service over SignedData the fuzzer shapes: a
// published update's SignedData bare or wrapped in a ContentInfo, with bytes the input
// overwrites, or the input itself as garbage. Every operation must answer a status, read
// nothing outside the bytes given and leak nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/signature_service.h"
#include "platform/guids.h"
#include "platform/little_endian.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const char* relative) {
  std::ifstream in(std::string(VARSTORE_TEST_DATA) + "/secureboot/" + relative, std::ios::binary);
  if (!in) std::abort();
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Seeds {
  Bytes bare;     // the CertData of a published db update
  Bytes wrapped;  // the same inside a ContentInfo
  Bytes trusted;  // the certificate it chains to
  Bytes digest;   // what it was signed over
};

void PutLength(Bytes& out, std::size_t length) {
  out.push_back(0x82);
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
}

const Seeds& TheSeeds() {
  static const Seeds seeds = [] {
    Seeds s;
    const Bytes update = ReadFile("updates/DBUpdate2024.bin");
    const std::uint32_t length = LoadLe32(update.data() + 16);
    s.bare.assign(update.begin() + 40, update.begin() + 16 + length);
    const std::uint8_t oid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    Bytes inner = {0xA0};
    PutLength(inner, s.bare.size());
    inner.insert(inner.end(), s.bare.begin(), s.bare.end());
    s.wrapped = {0x30};
    PutLength(s.wrapped, sizeof oid + inner.size());
    s.wrapped.insert(s.wrapped.end(), std::begin(oid), std::end(oid));
    s.wrapped.insert(s.wrapped.end(), inner.begin(), inner.end());
    s.trusted = ReadFile("certs/MicCorKEKCA2011_2011-06-24.der");
    // The digest the update is signed over, so intact inputs verify and reach every answer.
    const std::uint8_t name[] = {'d', 0, 'b', 0};
    std::uint8_t attributes[4];
    StoreLe32(attributes, 0x67);
    const UINT8* elements[] = {name, reinterpret_cast<const UINT8*>(&EFI_IMAGE_SECURITY_DATABASE_GUID), attributes,
                               update.data(), update.data() + 16 + length};
    const UINT64 sizes[] = {sizeof name, 16, sizeof attributes, 16, update.size() - 16 - length};
    host::SignatureService service;
    s.digest.assign(32, 0);
    if (service.ComputeDigest(&EFI_HASH_ALGORITHM_SHA256_GUID, 5, elements, sizes, s.digest.data()) != EFI_SUCCESS) {
      std::abort();
    }
    return s;
  }();
  return seeds;
}

constexpr std::uint8_t OPERATIONS[] = {PKCS7_OPERATION_DIGEST_ALGORITHM, PKCS7_OPERATION_VERIFY,
                                       PKCS7_OPERATION_VERIFY_ANCHOR, PKCS7_OPERATION_SIGNER_RSA_KEY,
                                       PKCS7_OPERATION_SIGNER_IDENTITY};

}  // namespace

// Byte 0: bare, wrapped or garbage; byte 1: the operation and whether a trusted certificate
// is given; then, for the seeds, (offset, value) triples written over them, and for garbage
// the SignedData itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Seeds& seeds = TheSeeds();
  const unsigned mode = data[0] % 3;
  Bytes signedData;
  if (mode == 2) {
    signedData.assign(data + 2, data + size);
  } else {
    signedData = mode == 0 ? seeds.bare : seeds.wrapped;
    for (std::size_t i = 2; i + 3 <= size; i += 3) {
      const std::size_t at = (static_cast<std::size_t>(data[i]) << 8 | data[i + 1]) % signedData.size();
      signedData[at] = data[i + 2];
    }
    // A cut from the end, so lengths that run past the data are met too.
    if ((data[1] & 0x80) != 0 && size > 2) signedData.resize(signedData.size() - data[size - 1] % signedData.size());
  }
  const std::uint8_t operation = OPERATIONS[(data[1] & 0x0F) % sizeof OPERATIONS];
  const bool withTrusted = (data[1] & 0x10) != 0;

  host::SignatureService service;
  // An exact-size copy, so a read past it is caught.
  std::vector<std::uint8_t> exact(signedData);
  const std::uint8_t cell = 0;
  const UINT8* io = operation == PKCS7_OPERATION_DIGEST_ALGORITHM ? &cell : seeds.digest.data();
  UINTN ioSize = operation == PKCS7_OPERATION_DIGEST_ALGORITHM ? 0 : seeds.digest.size();
  const EFI_STATUS status = service.Protocol()->CheckPkcs7Signature(
      service.Protocol(), exact.empty() ? nullptr : exact.data(), exact.size(),
      withTrusted ? seeds.trusted.data() : nullptr, withTrusted ? seeds.trusted.size() : 0, &io, &ioSize, operation,
      operation == PKCS7_OPERATION_DIGEST_ALGORITHM ? PKCS7_FLAGS_QUERY : PKCS7_FLAGS_VERIFY);
  if (!EfiError(status) && (io == nullptr || (operation != PKCS7_OPERATION_VERIFY && ioSize == 0 &&
                                              operation != PKCS7_OPERATION_DIGEST_ALGORITHM))) {
    std::abort();
  }
  return 0;
}
