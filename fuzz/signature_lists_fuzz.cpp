// Feeds arbitrary signature-list values to the check a key write passes and to the removal of
// already-held signatures from an append. The first four bytes (little-endian) give the size
// of the appended value; the rest of the input is the stored value it is appended to. Neither
// may touch a byte outside its value, the stored value is only read, the arena is empty again
// after every check, and a second removal finds nothing more to remove.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/guarded_bytes.h"
#include "platform/little_endian.h"
#include "varstore/auth/remove_duplicate_signatures.h"
#include "varstore/auth/validate_signature_lists.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t newSize = std::min<std::size_t>(LoadLe32(data), size - 4);
  fuzz::GuardedBytes appended(data + 4, newSize);
  fuzz::GuardedBytes stored(data + 4 + newSize, size - 4 - newSize);
  ParseArena* arena = fuzz::FuzzArena();

  const EFI_STATUS status = ValidateSignatureLists(arena, appended.data(), appended.size());
  Check(status == EFI_SUCCESS || status == EFI_SECURITY_VIOLATION || status == EFI_INVALID_PARAMETER);
  Check(fuzz::ArenaEmpty(arena));
  Check(appended.Unchanged());

  UINTN left = appended.size();
  const EFI_STATUS removal = RemoveDuplicateSignatures(appended.data(), &left, stored.data(), stored.size());
  Check(left <= appended.size());
  Check(removal == (left == 0 && stored.size() != 0 ? EFI_ALREADY_STARTED : EFI_SUCCESS));
  Check(appended.GuardsIntact());
  Check(stored.Unchanged());

  UINTN again = left;
  (void)RemoveDuplicateSignatures(appended.data(), &again, stored.data(), stored.size());
  Check(again == left);
  Check(appended.GuardsIntact());
  return 0;
}
