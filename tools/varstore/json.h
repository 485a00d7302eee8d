// A small JSON value for the tool's output and inputs: objects keep their key order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tool {

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool b) : value_(b) {}
  Json(std::uint64_t n) : value_(n) {}
  Json(std::int64_t n) : value_(n) {}
  Json(unsigned n) : value_(std::uint64_t{n}) {}
  Json(int n) : value_(std::int64_t{n}) {}
  Json(const char* s) : value_(std::string(s)) {}
  Json(std::string s) : value_(std::move(s)) {}
  Json(Array a) : value_(std::move(a)) {}
  Json(Object o) : value_(std::move(o)) {}

  static Json MakeArray() { return Json(Array{}); }
  static Json MakeObject() { return Json(Object{}); }
  // A string given as UTF-16 code units: written as UTF-8, with any unpaired surrogate
  // escaped as \uXXXX so that no name is lost or altered on its way out.
  static Json FromUtf16(const std::u16string& s);

  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool IsBool() const { return std::holds_alternative<bool>(value_); }
  bool IsNumber() const { return IsUnsigned() || IsSigned(); }
  bool IsUnsigned() const { return std::holds_alternative<std::uint64_t>(value_); }
  bool IsSigned() const { return std::holds_alternative<std::int64_t>(value_); }
  bool IsString() const { return std::holds_alternative<std::string>(value_) || IsUtf16(); }
  bool IsArray() const { return std::holds_alternative<Array>(value_); }
  bool IsObject() const { return std::holds_alternative<Object>(value_); }

  bool AsBool() const { return std::get<bool>(value_); }
  std::uint64_t AsUnsigned() const;
  const std::string& AsString() const;
  const Array& AsArray() const { return std::get<Array>(value_); }
  const Object& AsObject() const { return std::get<Object>(value_); }

  Json& Push(Json v);
  Json& Set(const std::string& key, Json v);
  const Json* Find(const std::string& key) const;
  const Json& operator[](const std::string& key) const;
  const Json& operator[](std::size_t i) const { return AsArray().at(i); }
  std::size_t Size() const;

  std::string Dump() const;

 private:
  struct Utf16 {
    std::u16string Units;
    std::string Utf8;  // what AsString() returns: escapes written as text
  };
  bool IsUtf16() const { return std::holds_alternative<Utf16>(value_); }
  void DumpTo(std::string& out) const;

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, std::string, Array, Object, Utf16> value_;
};

// Parses one JSON text; nullopt (with a message) when it is not valid JSON.
std::optional<Json> JsonParse(const std::string& text, std::string* error);

}  // namespace tool
