// Feeds arbitrary bytes to the reader of OVMF-style variable store volumes: whatever the
// header, store and variable lengths say, it reads only the bytes given, and what it
// accepts builds into a volume that reads back as the same variables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/varstore/interchange_edk2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const tool::Edk2Parse parsed = tool::InterchangeEdk2Parse(bytes);
  if (!parsed.parse.Ok() || parsed.shape.volumeSize > 0x100000) return 0;
  std::string error;
  const std::vector<std::uint8_t> built = tool::InterchangeEdk2Build(parsed.parse.variables, parsed.shape, &error);
  if (built.empty()) return 0;
  const tool::Edk2Parse again = tool::InterchangeEdk2Parse(built);
  if (!again.parse.Ok() || again.parse.variables.size() != parsed.parse.variables.size()) std::abort();
  for (std::size_t i = 0; i < again.parse.variables.size(); ++i) {
    if (again.parse.variables[i].data != parsed.parse.variables[i].data ||
        again.parse.variables[i].variable.Name != parsed.parse.variables[i].variable.Name) {
      std::abort();
    }
  }
  return 0;
}
