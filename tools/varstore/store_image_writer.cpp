/*
 * Builds a bare store image in memory: records packed from the front in the order they are added,
 * the GUID table growing down from the end, and erased 0xFF bytes between. AddRecord makes all its
 * checks before it changes records_, guids_ or count_, so a refused variable leaves no trace. It
 * does not look for an earlier record of the same variable; adding each one once is up to the
 * caller.
 */
#include "tools/varstore/store_image_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/variable_attributes.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"

namespace tool {
namespace {

constexpr std::uint32_t RECORDABLE = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                     EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD;

// Low byte first: 0x1234 in 2 bytes gives 34 12. Higher bytes are dropped silently, so callers
// check the range beforehand.
void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool FitsEightBit(const std::u16string& name) {
  return std::all_of(name.begin(), name.end(), [](char16_t u) { return u < 0x100; });
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool StoreImageWriter::AddRecord(const StoreVariable& v, const StoreAuth* auth, std::string* error) {
  const std::uint32_t recordable =
      RECORDABLE | (auth != nullptr ? EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS : std::uint32_t{0});
  if ((v.attributes & ~recordable) != 0) {
    *error =
        auth != nullptr ? "only NV, BS, RT, HR and AT can be recorded" : "only NV, BS, RT and HR can be recorded";
    return false;
  }
  if (auth != nullptr && (v.attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) == 0) {
    *error = "a time stamp and key digest belong to a time-based authenticated variable";
    return false;
  }
  // The first NUL ends the name in the record, so one inside it would turn the rest of the name
  // into data.
  if (v.name.find(u'\0') != std::u16string::npos) {
    *error = "a name holds no NUL";
    return false;
  }
  const auto known =
      std::find_if(guids_.begin(), guids_.end(), [&](const EFI_GUID& g) { return SameGuid(g, v.guid); });
  // A GUID goes inline only if the table is full and does not hold it yet.
  const bool inlineGuid = known == guids_.end() && guids_.size() >= NVRAM_GUID_TABLE_MAX;
  const bool ascii = FitsEightBit(v.name);
  // Includes the NUL: "Boot" takes 5 bytes in the narrow form and 10 in the wide one.
  const std::size_t nameBytes = (v.name.size() + 1) * (ascii ? 1 : 2);
  const std::size_t extBytes = auth != nullptr ? NVAR_EXT_SIZE_AUTH_HEAD : 0;
  const std::size_t size =
      (inlineGuid ? NVAR_NAME_OFFSET_INLINE : NVAR_NAME_OFFSET_INDEXED) + nameBytes + v.data.size() + extBytes;
  if (v.data.size() > NVAR_MAX_SIZE || size > NVAR_MAX_SIZE) {
    *error = "the record would be " + std::to_string(size) + " bytes; a record holds at most " +
             std::to_string(NVAR_MAX_SIZE);
    return false;
  }

  // NV and BS are accepted but set no flag, so the record does not show whether they were given.
  std::uint8_t flags = NVAR_REC_VALID;
  if ((v.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) flags |= NVAR_REC_RUNTIME;
  if ((v.attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) flags |= NVAR_REC_HW_ERROR;
  if (ascii) flags |= NVAR_REC_ASCII_NAME;
  if (inlineGuid) flags |= NVAR_REC_INLINE_GUID;
  if (auth != nullptr) flags |= NVAR_REC_AUTH | NVAR_REC_EXT_HEADER;

  std::vector<std::uint8_t> r;
  PutLe(r, NVAR_SIGNATURE, 4);
  PutLe(r, size, 2);
  PutLe(r, NVAR_NEXT_NONE, 3);
  r.push_back(flags);
  if (inlineGuid) {
    const auto* g = reinterpret_cast<const std::uint8_t*>(&v.guid);
    r.insert(r.end(), g, g + sizeof v.guid);
  } else {
    // For a new GUID `known` is the end, so the index equals the old table size, the slot
    // push_back then fills. The index must be taken first, since push_back invalidates `known`.
    r.push_back(static_cast<std::uint8_t>(known - guids_.begin()));
    if (known == guids_.end()) guids_.push_back(v.guid);
  }
  for (char16_t u : v.name) PutLe(r, u, ascii ? 1 : 2);
  PutLe(r, 0, ascii ? 1 : 2);
  r.insert(r.end(), v.data.begin(), v.data.end());
  if (auth != nullptr) {
    r.push_back(NVAR_EXT_TIME_BASED_AUTH);
    PutLe(r, auth->count, 8);
    r.insert(r.end(), auth->keyHash.begin(), auth->keyHash.end());
    PutLe(r, NVAR_EXT_SIZE_AUTH_HEAD, 2);
  }
  records_.insert(records_.end(), r.begin(), r.end());
  ++count_;
  return true;
}

std::vector<std::uint8_t> StoreImageWriter::Image() const {
  return Image(records_.size() + ERASED_GAP + EFI_GUID_SIZE * guids_.size());
}

std::vector<std::uint8_t> StoreImageWriter::Image(std::size_t size) const {
  // An empty vector means the size is too small.
  if (size < records_.size() + ERASED_GAP + EFI_GUID_SIZE * guids_.size()) return {};
  std::vector<std::uint8_t> image = records_;
  image.resize(size, 0xFF);
  // Entry i is the 16 bytes that end 16 * i bytes before the image end.
  for (std::size_t i = 0; i < guids_.size(); ++i) {
    // In a 0x1000-byte image entry 0 starts at 0xFF0 and entry 1 at 0xFE0.
    std::memcpy(image.data() + image.size() - EFI_GUID_SIZE * (i + 1), &guids_[i], EFI_GUID_SIZE);
  }
  return image;
}

}  // namespace tool
