/*
 * Lists the setup field maps and reads or changes a single field by name. A map gives each field's
 * offset and size, while the variable's data holds the values, so both get and set first go
 * through Locate, which fetches the two and checks that the field fits before any byte is loaded
 * or stored. Parsing settles which map to use; whether that map and the field exist is found out
 * only when the action runs. The map is fetched from the platform each time an action needs it.
 */
#include "tools/varstore/command_table.h"

#include <cstdio>

#include "tools/varstore/command_args.h"
#include "tools/varstore/number_text.h"
#include "tools/varstore/session.h"
#include "tools/varstore/setup_option.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// The protocol's index is 8 bits wide; past the last map it answers without a table.
constexpr std::uint64_t MAX_MAP_INDEX = 0xFF;

Json FieldJson(const SetupField& f) {
  return Json(Json::Object{{"name", f.name}, {"offset", f.offset}, {"size", f.size}});
}

// With a name of at most 46 characters even two 20-digit numbers fit: 46 + 2 + 20 + 2 + 20 is 90
// of the 95 characters available. A longer name pushes the columns to the right, and snprintf cuts
// what does not fit instead of writing past the buffer.
std::string FieldText(const SetupField& f) {
  char line[96];
  std::snprintf(line, sizeof line, "%-46s  %6llu  %llu", f.name.c_str(), static_cast<unsigned long long>(f.offset),
                static_cast<unsigned long long>(f.size));
  return line;
}

// Call it only when the fetch failed or the map is not present. A firmware error is passed on as
// it is; a good status without a map means that the index asked for does not exist.
CommandStatus MapUnavailable(Session& session, const SetupFieldMap& map, unsigned index) {
  if (EfiError(map.status)) return session.Out().Failure(map.status);
  return session.Out().Problem("there is no setup field map " + std::to_string(index));
}

CommandStatus ShowMap(Session& session, unsigned index) {
  const SetupFieldMap map = SetupFieldMapFetch(session.Platform(), static_cast<std::uint8_t>(index));
  if (EfiError(map.status) || !map.present) return MapUnavailable(session, map, index);
  Json rows = Json::MakeArray();
  std::string text;
  for (const SetupField& f : map.rows) {
    rows.Push(FieldJson(f));
    text += FieldText(f) + "\n";
  }
  session.Out().Value(rows, text);
  return CommandStatus::Done;
}

CommandStatus ShowSummary(Session& session) {
  Json maps = Json::MakeArray();
  std::string text;
  // The index is wider than the protocol's 8 bits so that the loop can end: an 8-bit counter would
  // go from 255 back to 0 and never pass MAX_MAP_INDEX.
  for (unsigned index = 0; index <= MAX_MAP_INDEX; ++index) {
    const SetupFieldMap map = SetupFieldMapFetch(session.Platform(), static_cast<std::uint8_t>(index));
    // An error ends the command and drops the maps gathered so far. A map that is merely not
    // present ends the list normally, so maps are shown up to the first unused index.
    if (EfiError(map.status)) return session.Out().Failure(map.status);
    if (!map.present) break;
    const std::uint64_t size = SetupFieldMapStructureSize(map.rows);
    Json item = Json::MakeObject();
    item.Set("index", index);
    item.Set("rows", std::uint64_t{map.rows.size()});
    item.Set("size", size);
    // front() and back() need at least one row, so an empty map reports null for both ends.
    item.Set("first", map.rows.empty() ? Json() : FieldJson(map.rows.front()));
    item.Set("last", map.rows.empty() ? Json() : FieldJson(map.rows.back()));
    maps.Push(std::move(item));
    text += "map " + std::to_string(index) + ": " + std::to_string(map.rows.size()) + " rows, " +
            std::to_string(size) + " bytes";
    if (!map.rows.empty()) {
      text += ", first " + map.rows.front().name + ", last " + map.rows.back().name + " at " +
              std::to_string(map.rows.back().offset);
    }
    text += "\n";
  }
  session.Out().Value(maps, text);
  return CommandStatus::Done;
}

// What parsing settled, copied into the action. SetOption reads option.value without testing it,
// so `set` may be true only when the option carries a value.
struct SetupRequest {
  SetupOption option;
  std::uint8_t table = 0;
  bool set = false;
};

// The option's row and the variable's current data, or the outcome that ends the command.
struct SetupTarget {
  SetupField field;
  VariableRead read;
};

// Writes `outcome` only when it returns nothing; on success the caller's value stays as it was.
// The map comes first because the field's row is needed to judge whether the variable's data is
// long enough.
std::optional<SetupTarget> Locate(Session& session, const SetupRequest& request, CommandStatus* outcome) {
  const SetupFieldMap map = SetupFieldMapFetch(session.Platform(), request.table);
  if (EfiError(map.status) || !map.present) {
    *outcome = MapUnavailable(session, map, request.table);
    return std::nullopt;
  }
  const SetupField* field = SetupFieldFind(map.rows, request.option.field);
  if (field == nullptr) {
    *outcome = session.Out().Problem("setup field map " + std::to_string(request.table) + " has no field " +
                                     request.option.field);
    return std::nullopt;
  }
  // The row is copied, since `field` points into a map that is gone when this function returns.
  SetupTarget target{*field, session.Variables().Get(request.option.variable)};
  if (EfiError(target.read.status)) {
    *outcome = session.Out().Failure(target.read.status);
    return std::nullopt;
  }
  // SetupFieldLoad and SetupFieldStore depend on this check, because the stored variable can be
  // shorter than the map describes. A field of 4 bytes at offset 10 needs at least 14 bytes of
  // data.
  if (!SetupFieldInside(target.read.data, *field)) {
    *outcome = session.Out().Problem(field->name + " lies beyond the " + std::to_string(target.read.data.size()) +
                                     " bytes of " + VariableNameToText(request.option.variable));
    return std::nullopt;
  }
  return target;
}

CommandStatus GetOption(Session& session, const SetupRequest& request, const SetupTarget& target) {
  const std::uint64_t value = SetupFieldLoad(target.read.data, target.field);
  const VariableName& variable = request.option.variable;
  Json answer = Json(Json::Object{{"name", Json::FromUtf16(variable.Name)},
                                  {"guid", GuidToText(variable.Guid)},
                                  {"field", target.field.name},
                                  {"offset", target.field.offset},
                                  {"size", target.field.size},
                                  {"value", value}});
  // Two digits are printed for each byte of the field, so a 2-byte field holding 5 shows as
  // 0x0005. An 8-byte field needs 2 + 16 characters and the terminator, 19 of the 24.
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%0*llx", static_cast<int>(2 * target.field.size),
                static_cast<unsigned long long>(value));
  session.Out().Value(answer, VariableNameToText(variable) + ":" + target.field.name + " = " + std::to_string(value) +
                                  " (" + hex + ")\n");
  return CommandStatus::Done;
}

// A read, a change of the field's bytes, and a write of the whole value with its attributes.
CommandStatus SetOption(Session& session, const SetupRequest& request, SetupTarget target) {
  std::string error;
  // The value is still text up to this point, because the field's size, which the parser takes, is
  // known only once the map has been read.
  const auto value = SetupValueParse(*request.option.value, target.field.size, &error);
  if (!value) return session.Out().Problem(target.field.name + ": " + error);
  // Only this field's bytes change in the command's own copy of the data; the rest is written back
  // as it was read.
  SetupFieldStore(target.read.data, target.field, *value);
  return session.Out().Status(
      session.Variables().Set(request.option.variable, target.read.attributes, target.read.data));
}

CommandStatus RunSetup(Session& session, const SetupRequest& request) {
  CommandStatus outcome = CommandStatus::Done;
  // `outcome` is meaningful only when no target came back; otherwise the get or set supplies the
  // answer.
  auto target = Locate(session, request, &outcome);
  if (!target) return outcome;
  return request.set ? SetOption(session, request, std::move(*target)) : GetOption(session, request, *target);
}

}  // namespace

ParsedCommand SetupMapParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(0, 1), &error);
  if (!parsed) return CommandUsageError(error);
  if (parsed->positional.empty()) return CommandReading([](Session& session) { return ShowSummary(session); });
  // The limit makes the later narrowing to 8 bits lossless: 256 is refused here instead of
  // wrapping round to map 0.
  const auto index = NumberFromText(parsed->positional.front(), MAX_MAP_INDEX);
  if (!index) return CommandUsageError("INDEX must be a number from 0 to 255");
  return CommandReading(
      [index = static_cast<unsigned>(*index)](Session& session) { return ShowMap(session, index); });
}

ParsedCommand SetupParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(2, 2, {"--table"}), &error);
  if (!parsed) return CommandUsageError(error);
  const std::string& verb = parsed->positional[0];
  if (verb != "get" && verb != "set") return CommandUsageError("setup takes get or set, not " + verb);
  SetupRequest request;
  request.set = verb == "set";
  auto option = SetupOptionParse(parsed->positional[1], request.set, &error);
  if (!option) return CommandUsageError(error);
  request.option = std::move(*option);
  // An explicit --table wins, even for a variable whose table is known. Without it the known table
  // is used, and a variable with neither is refused at parse time, before the action exists.
  if (auto text = parsed->Value("--table")) {
    const auto table = NumberFromText(*text, MAX_MAP_INDEX);
    if (!table) return CommandUsageError("--table must be a number from 0 to 255");
    request.table = static_cast<std::uint8_t>(*table);
  } else if (auto known = SetupKnownTable(request.option.variable)) {
    request.table = *known;
  } else {
    return CommandUsageError("no field map is known for " + VariableNameToText(request.option.variable) +
                             ": give --table N");
  }
  const CommandAction action = [request](Session& session) { return RunSetup(session, request); };
  // Both verbs share one action, but a set is declared as writing and names the variable it will
  // write, while a get is declared as reading.
  return request.set ? CommandWriting(request.option.variable, action) : CommandReading(action);
}

}  // namespace tool
