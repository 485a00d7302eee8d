// Feeds arbitrary bytes to the load-option reader and the device-path text writer, as the
// boot listing meets them in Boot#### variables: malformed options are reported, never
// read past, and a well-formed option builds back into the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/varstore/device_path_text.h"
#include "tools/varstore/load_option.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const tool::LoadOptionParse parsed = tool::LoadOptionParseBytes(bytes);
  if (!parsed.option) return 0;
  (void)tool::DevicePathToText(parsed.option->filePathList);
  (void)tool::DevicePathToText(bytes);
  if (tool::LoadOptionBytes(*parsed.option) != bytes) std::abort();
  return 0;
}
