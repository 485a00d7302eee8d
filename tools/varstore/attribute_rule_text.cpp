/*
 * Explains a refused write by first asking the firmware's own check and only then searching its
 * rule tables for the attributes that would have passed. The GUID selects the rules: the image
 * security table, or the global variable table followed by its name patterns. Since the check
 * decides and the tables only supply the wording, an empty result means that no rule here objects.
 */
#include "tools/varstore/attribute_rule_text.h"

#include <cstring>

#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "tools/varstore/attributes_text.h"
#include "tools/varstore/text.h"
#include "varstore/services/global_variable_rules.h"

namespace tool {
namespace {

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// The attributes the rows naming `name` allow, in table order ("NV,BS,RT" or "BS,RT or NV,BS,RT").
std::string Allowed(const AttributeRule* table, const std::u16string& name) {
  std::string allowed;
  for (const AttributeRule* row = table; row->Name != nullptr; ++row) {
    // A name may have several rows, so the search goes on after a match and joins the alternatives
    // with "or".
    if (name != row->Name) continue;
    allowed += (allowed.empty() ? "" : " or ") + AttributesToText(row->Attributes);
  }
  return allowed;
}

// The pattern row ("Boot****") a name of that shape falls under, and its attributes.
std::string AllowedByPattern(const std::u16string& name, std::string* pattern) {
  for (const AttributeRule* row = GlobalVariablePatterns; row->Name != nullptr; ++row) {
    const std::u16string rowName = row->Name;
    // Besides skipping rows of another length, this keeps the subtraction below from wrapping on a
    // name no longer than the digits.
    if (rowName.size() != name.size() || name.size() <= GLOBAL_RULE_PATTERN_DIGITS) continue;
    const std::size_t prefix = name.size() - GLOBAL_RULE_PATTERN_DIGITS;
    // Only the part before the placeholder digits is compared, so Boot00AF falls under Boot****.
    // Lower-case hexadecimal digits match too, and the first row that fits wins.
    if (name.compare(0, prefix, rowName, 0, prefix) != 0) continue;
    bool digits = true;
    for (std::size_t i = prefix; i < name.size(); ++i) digits = digits && IsHexDigit(name[i]);
    if (!digits) continue;
    *pattern = Utf16ToDisplay(rowName);
    return AttributesToText(row->Attributes);
  }
  return "";
}

}  // namespace

std::string AttributeRuleRefusal(const VariableName& variable, std::uint32_t attributes) {
  const std::uint32_t written = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if (written == 0) return "";
  const std::u16string& name = variable.Name;
  const std::string shown = Utf16ToDisplay(name);
  if (std::memcmp(&variable.Guid, &EFI_IMAGE_SECURITY_DATABASE_GUID, sizeof(EFI_GUID)) == 0) {
    // A true result from the check means refusal, here and for the global variables below.
    if (!CheckAttributeTable(ImageSecurityTable, name.c_str(), written)) return "";
    const std::string allowed = Allowed(ImageSecurityTable, name);
    if (allowed.empty()) return "the image security database holds only db, dbx, dbt and dbr";
    return shown + " of the image security database is written only with the attributes " + allowed;
  }
  if (std::memcmp(&variable.Guid, &EFI_GLOBAL_VARIABLE_GUID, sizeof(EFI_GUID)) != 0) return "";
  if (!CheckGlobalVariableAttributes(name.c_str(), written)) return "";
  std::string allowed = Allowed(GlobalVariableTable, name);
  std::string pattern;
  // Patterns are tried only when no row has the exact name, so a non-empty pattern later tells
  // that the attributes came from a pattern row.
  if (allowed.empty()) allowed = AllowedByPattern(name, &pattern);
  if (allowed.empty()) {
    return "the global variable GUID holds only the variables UEFI defines, and " + shown + " is not one of them";
  }
  return (pattern.empty() ? shown : shown + " (" + pattern + ")") +
         " is a global variable written only with the attributes " + allowed;
}

}  // namespace tool
