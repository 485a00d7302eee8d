/*
 * Turns the single data option of a write into bytes in two steps. VariableDataSourceFrom converts
 * hex and text at once, so malformed input is refused there, but only notes the path of a file.
 * VariableDataLoad later hands back the converted bytes or reads that file. Both write to `error`
 * without testing it, so it must not be null.
 */
#include "tools/varstore/variable_data_source.h"

#include "tools/varstore/file_bytes.h"
#include "tools/varstore/text.h"
#include "varstore/store/nvar_record.h"

namespace tool {

std::optional<VariableDataSource> VariableDataSourceFrom(const CommandArgs& args, std::string* error) {
  int given = 0;
  for (const char* option : VARIABLE_DATA_OPTIONS) given += args.Has(option) ? 1 : 0;
  if (given != 1) {
    *error = "give the data with exactly one of --data, --data-file, --utf16, --utf8";
    return std::nullopt;
  }
  VariableDataSource source;
  if (auto hex = args.Value("--data")) {
    // The prefix comes off before parsing, so 0x0100 reaches HexParse as 0100.
    const bool prefixed = hex->size() >= 2 && (*hex)[0] == '0' && ((*hex)[1] == 'x' || (*hex)[1] == 'X');
    auto bytes = HexParse(prefixed ? hex->substr(2) : *hex);
    if (!bytes) {
      *error = "--data is not hexadecimal bytes: " + *hex;
      return std::nullopt;
    }
    source.bytes = std::move(*bytes);
  } else if (auto file = args.Value("--data-file")) {
    source.file = *file;
  } else if (auto text = args.Value("--utf16")) {
    auto units = Utf8ToUtf16(*text);
    if (!units) {
      *error = "--utf16 text is not valid UTF-8";
      return std::nullopt;
    }
    // Low byte first, then two zero bytes as the NUL: "A" becomes 41 00 00 00.
    for (char16_t unit : *units) {
      source.bytes.push_back(static_cast<std::uint8_t>(unit));
      source.bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    source.bytes.insert(source.bytes.end(), {0, 0});
  } else {
    // The count above leaves only this option, so its value is taken without a test. No NUL is
    // added.
    const std::string utf8 = *args.Value("--utf8");
    source.bytes.assign(utf8.begin(), utf8.end());
  }
  return source;
}

std::optional<std::vector<std::uint8_t>> VariableDataLoad(const VariableDataSource& source, std::string* error) {
  if (!source.file) return source.bytes;
  auto bytes = FileBytesRead(*source.file, NVAR_MAX_SIZE, error);
  // This matches the wording of FileBytesRead's message; if that wording changes, the addition
  // silently disappears.
  if (!bytes && error->find(" holds more than ") != std::string::npos) *error += ", more than one record can carry";
  return bytes;
}

}  // namespace tool
