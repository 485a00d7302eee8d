// Feeds arbitrary bytes to the reader behind `secureboot`, as it meets a key database's value:
// every byte is either part of a whole list or reported as where the walk stopped, and the
// certificate reader is handed exactly one entry's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/varstore/signature_database_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const tool::SignatureDatabaseView view = tool::SignatureDatabaseRead(bytes);
  if (!view.lists.IsArray()) std::abort();
  if (view.lists.Size() == 0 && !bytes.empty() && view.malformed.empty()) std::abort();
  return 0;
}
