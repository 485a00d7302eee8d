/*
 * Converts between the text form of a variable and its name and GUID. Parsing looks for a GUID at
 * the end of the text, then at the start, and refuses a near miss before falling back to a bare
 * name. A bare name gets its GUID from the table of known names or else the global one. The name
 * is converted to UTF-16 last, once the GUID has been cut off.
 */
#include "tools/varstore/variable_name.h"

#include <cctype>
#include <vector>

#include "platform/guids.h"
#include "tools/varstore/builtin_defaults.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// Groups of 8, 4, 4, 4 and 12 digits with four dashes between them.
constexpr std::size_t GUID_TEXT_SIZE = 36;
constexpr std::size_t GUID_GROUPS = 5;
constexpr const char* EXPECTED_FORM = "expected Name-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx (or the GUID first)";

const KnownVariableName KNOWN_NAMES[] = {
    {"db", &EFI_IMAGE_SECURITY_DATABASE_GUID},
    {"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID},
    {"dbt", &EFI_IMAGE_SECURITY_DATABASE_GUID},
    {"dbr", &EFI_IMAGE_SECURITY_DATABASE_GUID},
    {"Setup", &SETUP_VARIABLE_GUID},
    {"CpuSetup", &SETUP_VARIABLE_GUID},
    {"MeSetup", &SETUP_VARIABLE_GUID},
    {"PchSetup", &SETUP_VARIABLE_GUID},
    {"SaSetup", &SA_SETUP_VARIABLE_GUID},
};

// Empty parts are kept, so there is always one part more than there are dashes: "a--b" gives "a",
// "" and "b".
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '-') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

bool AllHex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Five dash-separated groups that stand where a GUID would and hold hex digits, or have the
// lengths of a GUID's groups: meant as a GUID.
bool MeantAsGuid(const std::vector<std::string>& groups) {
  static constexpr std::size_t LENGTHS[GUID_GROUPS] = {8, 4, 4, 4, 12};
  bool lengths = true;
  bool hex = true;
  // Either test is enough: a last group of 11 digits still passes as hex, and a G typed for a
  // digit still passes by length. The caller must supply at least five groups.
  for (std::size_t i = 0; i < GUID_GROUPS; ++i) {
    lengths = lengths && groups[i].size() == LENGTHS[i];
    hex = hex && AllHex(groups[i]);
  }
  return lengths || hex;
}

bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace

std::span<const KnownVariableName> KnownVariableNames() { return KNOWN_NAMES; }

std::optional<VariableName> VariableNameFromText(const std::string& text, std::string* error) {
  if (text.empty()) {
    Fail(error, "empty variable name");
    return std::nullopt;
  }
  std::string name = text;
  std::optional<EFI_GUID> guid;
  const std::vector<std::string> parts = Split(text);
  // A name and a GUID together give at least six parts; text with fewer is taken whole as a name,
  // dashes included.
  if (parts.size() > GUID_GROUPS) {
    const std::vector<std::string> last(parts.end() - GUID_GROUPS, parts.end());
    const std::vector<std::string> first(parts.begin(), parts.begin() + GUID_GROUPS);
    // The size test must come first, or the index would wrap below zero. The end is tried before
    // the start, so it wins when both read as GUIDs.
    if (text.size() > GUID_TEXT_SIZE && text[text.size() - GUID_TEXT_SIZE - 1] == '-' &&
        (guid = GuidFromText(text.substr(text.size() - GUID_TEXT_SIZE)))) {
      name = text.substr(0, text.size() - GUID_TEXT_SIZE - 1);
    } else if (text.size() > GUID_TEXT_SIZE && text[GUID_TEXT_SIZE] == '-' &&
               (guid = GuidFromText(text.substr(0, GUID_TEXT_SIZE)))) {
      name = text.substr(GUID_TEXT_SIZE + 1);
    } else if (MeantAsGuid(last) || MeantAsGuid(first)) {
      Fail(error, "not a GUID in " + text + ": " + EXPECTED_FORM);
      return std::nullopt;
    }
  }
  if (name.empty()) {
    Fail(error, "no name before the GUID in " + text);
    return std::nullopt;
  }
  // The table is consulted only when the text gave no GUID. The match is case-sensitive: "DB"
  // stays under the global GUID.
  if (!guid) {
    guid = EFI_GLOBAL_VARIABLE_GUID;
    for (const KnownVariableName& known : KNOWN_NAMES) {
      if (name == known.name) guid = *known.guid;
    }
  }
  auto units = Utf8ToUtf16(name);
  if (!units) {
    Fail(error, "not UTF-8: " + text);
    return std::nullopt;
  }
  return VariableName{std::move(*units), *guid};
}

bool VariableNameSame(const VariableName& a, const VariableName& b) {
  // Names compare unit by unit, so case matters; GUIDs compare through their text form.
  return a.Name == b.Name && GuidToText(a.Guid) == GuidToText(b.Guid);
}

std::string VariableNameToText(const VariableName& variable) {
  return Utf16ToDisplay(variable.Name) + "-" + GuidToText(variable.Guid);
}

}  // namespace tool
