// Feeds arbitrary file names and contents to the reader of efivarfs files: the first byte
// says how long the name is, the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/varstore/interchange_efivarfs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t nameLength = std::min<std::size_t>(data[0], size - 1);
  const std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
  const std::vector<std::uint8_t> bytes(data + 1 + nameLength, data + size);
  const tool::InterchangeParse parsed = tool::InterchangeEfivarfsFile(name, bytes);
  if (!parsed.Ok() && !parsed.variables.empty()) std::abort();
  if (parsed.Ok() && tool::InterchangeEfivarfsBytes(parsed.variables.front()) != bytes) std::abort();
  return 0;
}
