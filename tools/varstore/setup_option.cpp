/*
 * Turns the text of a setup option into a variable, a field name and an optional value, and moves
 * field values in and out of a variable's bytes. The parsers report failure by an empty optional
 * and a message in the error string. Loading and storing do no bounds check of their own, so
 * SetupFieldInside has to accept the field first.
 */
#include "tools/varstore/setup_option.h"

#include <cstring>

#include "platform/guids.h"
#include "tools/varstore/number_text.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

struct KnownSetupVariable {
  const char16_t* name;
  const EFI_GUID* guid;
  std::uint8_t table;
};

const KnownSetupVariable KNOWN_SETUP_VARIABLES[] = {
    {u"Setup", &SETUP_VARIABLE_GUID, 0},
    {u"SaSetup", &SA_SETUP_VARIABLE_GUID, 3},
};

constexpr std::uint64_t MAX_FIELD_SIZE = 8;

bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

}  // namespace

std::optional<SetupOption> SetupOptionParse(const std::string& text, bool withValue, std::string* error) {
  SetupOption option;
  std::string reference = text;
  if (withValue) {
    // The last '=' splits the text, so a value cannot contain one: "A:B=C=1" gives the value "1"
    // and the reference "A:B=C". An empty value passes here and is left to the number parser.
    const std::size_t equals = text.rfind('=');
    if (equals == std::string::npos) {
      Fail(error, "expected VAR:FIELD=VALUE, got " + text);
      return std::nullopt;
    }
    option.value = text.substr(equals + 1);
    reference = text.substr(0, equals);
  }
  // Splitting at the last ':' lets the variable part contain colons itself; both sides must be
  // non-empty.
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == reference.size()) {
    Fail(error, std::string("expected VAR:FIELD") + (withValue ? "=VALUE" : "") + ", got " + text);
    return std::nullopt;
  }
  option.field = reference.substr(colon + 1);
  auto variable = VariableNameFromText(reference.substr(0, colon), error);
  if (!variable) return std::nullopt;
  option.variable = std::move(*variable);
  return option;
}

std::optional<std::uint8_t> SetupKnownTable(const VariableName& variable) {
  for (const KnownSetupVariable& known : KNOWN_SETUP_VARIABLES) {
    if (variable.Name == known.name && std::memcmp(&variable.Guid, known.guid, sizeof(EFI_GUID)) == 0) {
      return known.table;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SetupValueParse(const std::string& text, std::uint64_t size, std::string* error) {
  const auto value = NumberFromText(text);
  if (!value) {
    Fail(error, "not a number: " + text);
    return std::nullopt;
  }
  if (size == 0 || size > MAX_FIELD_SIZE) {
    Fail(error, "the field's size " + std::to_string(size) + " is not 1, 2, 4 or 8 bytes");
    return std::nullopt;
  }
  // Shifting a 64-bit value by 64 is undefined, so the full width is handled apart. A size of 2
  // gives (1 << 16) - 1 = 65535.
  const std::uint64_t max = size == MAX_FIELD_SIZE ? UINT64_MAX : (std::uint64_t{1} << (8 * size)) - 1;
  if (*value > max) {
    Fail(error, text + " does not fit the field's " + CountOf(size, "byte", "bytes"));
    return std::nullopt;
  }
  return value;
}

// The size is compared with what is left after the offset instead of adding the two, because
// offset + size could wrap. The offset test must come first to keep the subtraction from going
// below zero.
bool SetupFieldInside(const std::vector<std::uint8_t>& data, const SetupField& field) {
  return field.size >= 1 && field.size <= MAX_FIELD_SIZE && field.offset <= data.size() &&
         field.size <= data.size() - field.offset;
}

std::uint64_t SetupFieldLoad(const std::vector<std::uint8_t>& data, const SetupField& field) {
  std::uint64_t value = 0;
  // Goes from the highest byte down, so the bytes 34 12 load as 0x1234.
  for (std::uint64_t i = field.size; i > 0; --i) value = value << 8 | data[field.offset + i - 1];
  return value;
}

// Bits of the value above the field's size are dropped silently; SetupValueParse is what refuses
// such a value.
void SetupFieldStore(std::vector<std::uint8_t>& data, const SetupField& field, std::uint64_t value) {
  for (std::uint64_t i = 0; i < field.size; ++i) data[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace tool
