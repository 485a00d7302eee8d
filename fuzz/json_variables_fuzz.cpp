// Feeds arbitrary text to the reader of JSON variable files: it refuses or accepts without
// reading outside the text, and what it accepts formats into a text that reads back alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/varstore/interchange_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tool::InterchangeParse parsed = tool::InterchangeJsonParse(text);
  if (!parsed.Ok()) return 0;
  const tool::InterchangeParse again = tool::InterchangeJsonParse(tool::InterchangeJsonFormat(parsed.variables));
  if (!again.Ok() || again.variables.size() != parsed.variables.size()) std::abort();
  for (std::size_t i = 0; i < again.variables.size(); ++i) {
    if (again.variables[i].data != parsed.variables[i].data ||
        again.variables[i].attributes != parsed.variables[i].attributes) {
      std::abort();
    }
  }
  return 0;
}
