/*
 * Turns a folder of Name-GUID files into variables, and one variable back into a file name and its
 * bytes. Reading a folder sorts its files, passes each through the single-file parser and gives up
 * at the first that fails, so a caller gets every variable or an error. Nothing here writes to
 * disk; the export pairs the name with the bytes and does that.
 */
#include "tools/varstore/interchange_efivarfs.h"

#include <algorithm>
#include <system_error>

#include "platform/little_endian.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

constexpr std::size_t ATTRIBUTES_SIZE = 4;
constexpr std::size_t GUID_TEXT_SIZE = 36;

}  // namespace

InterchangeParse InterchangeEfivarfsFile(const std::string& fileName, const std::vector<std::uint8_t>& bytes) {
  InterchangeParse result;
  const std::string where = "file " + fileName + ": ";
  // efivarfs names are never ambiguous: the GUID is always the last 36 characters.
  if (fileName.size() < GUID_TEXT_SIZE + 2 || fileName[fileName.size() - GUID_TEXT_SIZE - 1] != '-') {
    result.error = where + "not named Name-GUID";
    return result;
  }
  // For "Boot0000-" and a GUID the size is 45, so the dash is at index 8 and the name is the 8
  // characters before it.
  const auto guid = GuidFromText(fileName.substr(fileName.size() - GUID_TEXT_SIZE));
  const auto name = Utf8ToUtf16(fileName.substr(0, fileName.size() - GUID_TEXT_SIZE - 1));
  if (!guid || !name || name->find(u'\0') != std::u16string::npos) {
    result.error = where + "not named Name-GUID";
    return result;
  }
  if (bytes.size() < ATTRIBUTES_SIZE) {
    result.error = where + "offset 0: " + std::to_string(bytes.size()) + " bytes, shorter than the 4-byte attributes";
    return result;
  }
  // The format has no place for a time stamp or key digest, so both stay unset. A file of exactly
  // four bytes gives a variable with empty data.
  InterchangeVariable v;
  v.variable.Name = *name;
  v.variable.Guid = *guid;
  v.attributes = LoadLe32(bytes.data());
  v.data.assign(bytes.begin() + ATTRIBUTES_SIZE, bytes.end());
  result.variables.push_back(std::move(v));
  return result;
}

InterchangeParse InterchangeEfivarfsRead(const std::filesystem::path& folder) {
  InterchangeParse result;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  if (ec) {
    result.error = "cannot read the folder " + folder.string() + ": " + ec.message();
    return result;
  }
  // Directory order is unspecified; sorting makes the variables' order, and which bad file is
  // reported, repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string reason;
    const auto bytes = FileBytesRead(file.string(), FILE_BYTES_IMAGE_LIMIT, &reason);
    if (!bytes) {
      result.error = "file " + file.filename().string() + ": cannot be read (" + reason + ")";
      result.variables.clear();
      return result;
    }
    InterchangeParse one = InterchangeEfivarfsFile(file.filename().string(), *bytes);
    if (!one.Ok()) {
      one.variables.clear();
      return one;
    }
    // A successful parse holds exactly one variable, so front() exists.
    result.variables.push_back(std::move(one.variables.front()));
  }
  return result;
}

std::string InterchangeEfivarfsName(const InterchangeVariable& variable) {
  return Utf16ToDisplay(variable.variable.Name) + "-" + GuidToText(variable.variable.Guid);
}

std::vector<std::uint8_t> InterchangeEfivarfsBytes(const InterchangeVariable& variable) {
  std::vector<std::uint8_t> bytes(ATTRIBUTES_SIZE + variable.data.size());
  StoreLe32(bytes.data(), variable.attributes);
  std::copy(variable.data.begin(), variable.data.end(), bytes.begin() + ATTRIBUTES_SIZE);
  return bytes;
}

}  // namespace tool
