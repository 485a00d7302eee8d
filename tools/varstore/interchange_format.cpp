/*
 * Maps format names to formats, guesses the format of a source and sends a read to the matching
 * parser. Detection looks only at the kind of path and a few bytes; whether the content is valid
 * is left to the parser.
 */
#include "tools/varstore/interchange_format.h"

#include <cctype>
#include <system_error>

#include "platform/little_endian.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/interchange_edk2.h"
#include "tools/varstore/interchange_efivarfs.h"
#include "tools/varstore/interchange_json.h"

namespace tool {
namespace {

constexpr std::size_t FV_SIGNATURE_OFFSET = 40;
// Read little-endian, so the file bytes 5F 46 56 48 give this value.
constexpr std::uint32_t FV_SIGNATURE = 0x4856465F;  // "_FVH"

}  // namespace

// The match is exact and case-sensitive: "JSON" gives nothing.
std::optional<InterchangeFormat> InterchangeFormatFromText(const std::string& text) {
  if (text == "json") return InterchangeFormat::Json;
  if (text == "efivarfs") return InterchangeFormat::Efivarfs;
  if (text == "edk2") return InterchangeFormat::Edk2;
  return std::nullopt;
}

std::string InterchangeFormatUnknown(const std::string& text) {
  // Asked for by name often enough to be told apart from a typing error.
  if (text == "ebbr") {
    return "the ebbr format (the EBBR variable file) is not supported; the formats are " +
           std::string(INTERCHANGE_FORMATS);
  }
  return "unknown format " + text + "; the formats are " + INTERCHANGE_FORMATS;
}

std::optional<InterchangeFormat> InterchangeFormatDetect(const std::filesystem::path& source, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(source, ec)) return InterchangeFormat::Efivarfs;
  const auto bytes = FileBytesRead(source.string(), FILE_BYTES_IMAGE_LIMIT, error);
  if (!bytes) return std::nullopt;
  // The size check comes first, since the load touches bytes 40 to 43 and needs at least 44.
  if (bytes->size() >= FV_SIGNATURE_OFFSET + 4 && LoadLe32(bytes->data() + FV_SIGNATURE_OFFSET) == FV_SIGNATURE) {
    return InterchangeFormat::Edk2;
  }
  // The first byte that is not white space decides: a newline followed by "{" is json, while "["
  // or an empty file ends in the error.
  for (std::uint8_t c : *bytes) {
    if (std::isspace(c) != 0) continue;
    if (c == '{') return InterchangeFormat::Json;
    break;
  }
  *error = "cannot tell the format of " + source.string() + "; give --format " + INTERCHANGE_FORMATS;
  return std::nullopt;
}

InterchangeParse InterchangeRead(const std::filesystem::path& source, InterchangeFormat format) {
  // This source is a folder, so it must branch off before the file read below.
  if (format == InterchangeFormat::Efivarfs) return InterchangeEfivarfsRead(source);
  InterchangeParse failed;
  const auto bytes = FileBytesRead(source.string(), FILE_BYTES_IMAGE_LIMIT, &failed.error);
  if (!bytes) return failed;
  if (format == InterchangeFormat::Json) return InterchangeJsonParse(std::string(bytes->begin(), bytes->end()));
  // Only the variables matter to a reader; the volume's shape is dropped.
  return InterchangeEdk2Parse(*bytes).parse;
}

}  // namespace tool
