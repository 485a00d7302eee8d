#include "tools/varstore/store_image_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/variable_attributes.h"

namespace tool {
namespace {

constexpr std::uint32_t NVAR_SIGNATURE_BYTES = 0x5241564E;  // "NVAR"
constexpr std::size_t RECORD_MAX = 0xFFFE;
constexpr std::size_t GUID_INDEX_MAX = 256;
constexpr std::uint8_t FLAG_RUNTIME = 0x01;
constexpr std::uint8_t FLAG_ASCII_NAME = 0x02;
constexpr std::uint8_t FLAG_INLINE_GUID = 0x04;
constexpr std::uint8_t FLAG_HW_ERROR = 0x20;
constexpr std::uint8_t FLAG_VALID = 0x80;
constexpr std::uint32_t RECORDABLE = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                     EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD;

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool FitsEightBit(const std::u16string& name) {
  return std::all_of(name.begin(), name.end(), [](char16_t u) { return u < 0x100; });
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool StoreImageWriter::Add(const StoreVariable& v, std::string* error) {
  if ((v.attributes & ~RECORDABLE) != 0) {
    *error = "only NV, BS, RT and HR can be recorded";
    return false;
  }
  if (v.name.find(u'\0') != std::u16string::npos) {
    *error = "a name holds no NUL";
    return false;
  }
  const auto known = std::find_if(guids_.begin(), guids_.end(), [&](const EFI_GUID& g) { return SameGuid(g, v.guid); });
  const bool inlineGuid = known == guids_.end() && guids_.size() >= GUID_INDEX_MAX;
  const bool ascii = FitsEightBit(v.name);
  const std::size_t nameBytes = (v.name.size() + 1) * (ascii ? 1 : 2);
  const std::size_t size = 10 + (inlineGuid ? 16 : 1) + nameBytes + v.data.size();
  if (v.data.size() > RECORD_MAX || size > RECORD_MAX) {
    *error = "the record would be " + std::to_string(size) + " bytes; a record holds at most 65534";
    return false;
  }

  std::uint8_t flags = FLAG_VALID;
  if ((v.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) flags |= FLAG_RUNTIME;
  if ((v.attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) flags |= FLAG_HW_ERROR;
  if (ascii) flags |= FLAG_ASCII_NAME;
  if (inlineGuid) flags |= FLAG_INLINE_GUID;

  std::vector<std::uint8_t> r;
  PutLe(r, NVAR_SIGNATURE_BYTES, 4);
  PutLe(r, size, 2);
  PutLe(r, 0xFFFFFF, 3);  // last of its chain
  r.push_back(flags);
  if (inlineGuid) {
    const auto* g = reinterpret_cast<const std::uint8_t*>(&v.guid);
    r.insert(r.end(), g, g + sizeof v.guid);
  } else {
    r.push_back(static_cast<std::uint8_t>(known - guids_.begin()));
    if (known == guids_.end()) guids_.push_back(v.guid);
  }
  for (char16_t u : v.name) PutLe(r, u, ascii ? 1 : 2);
  PutLe(r, 0, ascii ? 1 : 2);
  r.insert(r.end(), v.data.begin(), v.data.end());
  records_.insert(records_.end(), r.begin(), r.end());
  ++count_;
  return true;
}

std::vector<std::uint8_t> StoreImageWriter::Image() const {
  std::vector<std::uint8_t> image = records_;
  image.resize(records_.size() + ERASED_GAP + 16 * guids_.size(), 0xFF);
  // Entry i is the 16 bytes that end 16 * i bytes before the image end.
  for (std::size_t i = 0; i < guids_.size(); ++i) {
    std::memcpy(image.data() + image.size() - 16 * (i + 1), &guids_[i], sizeof(EFI_GUID));
  }
  return image;
}

}  // namespace tool
