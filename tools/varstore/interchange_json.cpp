/*
 * Turns JSON text into a list of variables and a list back into text. Reading goes through
 * JsonParse, then checks the top level, then hands each array entry to VariableOf, which either
 * fills one variable or writes a reason naming its index. The first problem ends the read, and the
 * caller learns of it through the result's error string, not an exception. Writing builds a Json
 * tree and dumps it on one line with a closing newline.
 */
#include "tools/varstore/interchange_json.h"

#include <algorithm>

#include "tools/varstore/json.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

constexpr std::uint64_t JSON_VERSION = 2;

// The parser reports "... at offset N"; a person looks for a line.
std::string WithLine(const std::string& text, const std::string& message) {
  const std::string marker = " at offset ";
  // The last match is taken because the parser appends the offset at the very end of its message,
  // after any text of its own.
  const std::size_t at = message.rfind(marker);
  if (at == std::string::npos) return message;
  const std::string digits = message.substr(at + marker.size());
  // A tail that is not purely digits leaves the message as it came, so std::stoull is not handed
  // text it cannot convert.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return message;
  }
  const std::size_t offset = std::min<std::size_t>(std::stoull(digits), text.size());
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
  return "line " + std::to_string(line) + ": " + message;
}

// Accepts hex of exactly N bytes; on failure out keeps what it held, as the copy comes after every
// check.
template <std::size_t N>
bool FixedHex(const Json& value, std::array<std::uint8_t, N>& out) {
  if (!value.IsString()) return false;
  const auto bytes = HexParse(value.AsString());
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

std::string VariableProblem(std::size_t index, const std::string& what) {
  return "variables[" + std::to_string(index) + "]: " + what;
}

// The caller must pass a real error pointer, since each refusal writes through it before returning
// nothing.
std::optional<InterchangeVariable> VariableOf(const Json& v, std::size_t index, std::string* error) {
  if (!v.IsObject()) {
    *error = VariableProblem(index, "not an object");
    return std::nullopt;
  }
  for (const auto& member : v.AsObject()) {
    static const char* const KNOWN[] = {"guid", "name", "attr", "data", "time", "digest"};
    const std::string& key = member.first;
    // An unknown key refuses the entry, so a misspelt "time" is reported instead of being silently
    // dropped.
    if (std::none_of(std::begin(KNOWN), std::end(KNOWN), [&key](const char* k) { return key == k; })) {
      *error = VariableProblem(index, "unknown key \"" + key + "\"");
      return std::nullopt;
    }
  }
  InterchangeVariable out;
  const Json* guid = v.Find("guid");
  const Json* name = v.Find("name");
  const Json* attr = v.Find("attr");
  const Json* data = v.Find("data");
  if (guid == nullptr || name == nullptr || attr == nullptr || data == nullptr) {
    *error = VariableProblem(index, "needs \"guid\", \"name\", \"attr\" and \"data\"");
    return std::nullopt;
  }
  const auto parsedGuid = guid->IsString() ? GuidFromText(guid->AsString()) : std::nullopt;
  if (!parsedGuid) {
    *error = VariableProblem(index, "\"guid\" is not a GUID");
    return std::nullopt;
  }
  out.variable.Guid = *parsedGuid;
  const auto units = name->IsString() ? Utf8ToUtf16(name->AsString()) : std::nullopt;
  // UEFI names are NUL-terminated, so an embedded NUL would cut the name short and an empty one
  // names nothing.
  if (!units || units->empty() || units->find(u'\0') != std::u16string::npos) {
    *error = VariableProblem(index, "\"name\" is not a variable name");
    return std::nullopt;
  }
  out.variable.Name = *units;
  // The parser stores -1 as a signed number, which fails the first test; the second keeps the cast
  // below from dropping high bits.
  if (!attr->IsUnsigned() || attr->AsUnsigned() > UINT32_MAX) {
    *error = VariableProblem(index, "\"attr\" is not a 32-bit attribute mask");
    return std::nullopt;
  }
  out.attributes = static_cast<std::uint32_t>(attr->AsUnsigned());
  const auto bytes = data->IsString() ? HexParse(data->AsString()) : std::nullopt;
  if (!bytes) {
    *error = VariableProblem(index, "\"data\" is not hexadecimal");
    return std::nullopt;
  }
  out.data = *bytes;
  // Absence is not an error for "time" or "digest": the optional stays empty. When present, each
  // must have its full length.
  if (const Json* time = v.Find("time")) {
    EfiTimeBytes t{};
    if (!FixedHex(*time, t)) {
      *error = VariableProblem(index, "\"time\" is not the hex of a 16-byte EFI_TIME");
      return std::nullopt;
    }
    out.time = t;
  }
  if (const Json* digest = v.Find("digest")) {
    KeyDigest d{};
    if (!FixedHex(*digest, d)) {
      *error = VariableProblem(index, "\"digest\" is not the hex of a 32-byte digest");
      return std::nullopt;
    }
    out.digest = d;
  }
  return out;
}

}  // namespace

InterchangeParse InterchangeJsonParse(const std::string& text) {
  InterchangeParse result;
  std::string error;
  const auto doc = JsonParse(text, &error);
  if (!doc) {
    result.error = WithLine(text, error);
    return result;
  }
  if (!doc->IsObject()) {
    result.error = "not a JSON object";
    return result;
  }
  const Json* version = doc->Find("version");
  if (version == nullptr || !version->IsUnsigned() || version->AsUnsigned() != JSON_VERSION) {
    // The number is spelled out in this text, so it has to change together with JSON_VERSION.
    result.error = "\"version\" must be 2";
    return result;
  }
  const Json* variables = doc->Find("variables");
  if (variables == nullptr || !variables->IsArray()) {
    result.error = "\"variables\" must be an array";
    return result;
  }
  for (std::size_t i = 0; i < variables->Size(); ++i) {
    auto v = VariableOf((*variables)[i], i, &result.error);
    if (!v) {
      // Entries read before the bad one are dropped, so a refused file yields an error and no
      // partial list.
      result.variables.clear();
      return result;
    }
    result.variables.push_back(std::move(*v));
  }
  return result;
}

std::string InterchangeJsonFormat(const std::vector<InterchangeVariable>& variables) {
  Json list = Json::MakeArray();
  for (const InterchangeVariable& v : variables) {
    Json entry(Json::Object{{"guid", GuidToText(v.variable.Guid)},
                            {"name", Json::FromUtf16(v.variable.Name)},
                            {"attr", v.attributes},
                            {"data", HexLower(v.data.data(), v.data.size())}});
    // The attribute decides, not whether the fields are filled: a missing stamp or digest is
    // written as zeros, and one set on any other variable is left out.
    if (IsTimeBasedAuthenticated(v.attributes)) {
      const EfiTimeBytes time = v.time.value_or(EfiTimeBytes{});
      const KeyDigest digest = v.digest.value_or(KeyDigest{});
      entry.Set("time", HexLower(time.data(), time.size()));
      entry.Set("digest", HexLower(digest.data(), digest.size()));
    }
    list.Push(std::move(entry));
  }
  Json doc(Json::Object{{"version", JSON_VERSION}, {"variables", std::move(list)}});
  return doc.Dump() + "\n";
}

}  // namespace tool
