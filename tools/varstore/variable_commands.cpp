/*
 * Implements the commands that list, read, write, append to, delete and measure variables. Each
 * has two stages: a Parse function checks the arguments and returns either a usage error or a
 * ParsedCommand holding a lambda, and that lambda later runs against a Session. The lambdas
 * capture their values by copy because they outlive the parsed arguments. Set and append share
 * WriteParse and differ only in an extra attribute bit. Results go out through session.Out() as
 * JSON and text together, and failures take the same way with a firmware status or a problem text.
 */
#include "tools/varstore/command_table.h"

#include <cstdio>

#include "platform/variable_attributes.h"
#include "tools/varstore/attribute_rule_text.h"
#include "tools/varstore/attributes_text.h"
#include "tools/varstore/command_args.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/hex_dump.h"
#include "tools/varstore/interchange_variable.h"
#include "tools/varstore/session.h"
#include "tools/varstore/text.h"
#include "tools/varstore/variable_data_source.h"

namespace tool {
namespace {

constexpr std::uint32_t DEFAULT_INFO_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The cast matches %llx on platforms where uint64_t is another type. The longest result is "0x"
// and 16 digits, which fits buf with its NUL.
std::string Hex(std::uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

Json Described(const VariableName& variable, std::uint32_t attributes, std::size_t size) {
  return Json(Json::Object{{"name", Json::FromUtf16(variable.Name)},
                           {"guid", GuidToText(variable.Guid)},
                           {"attributes", attributes},
                           {"size", std::uint64_t{size}}});
}

std::string DescribedText(const VariableName& variable, std::uint32_t attributes, std::size_t size) {
  return VariableNameToText(variable) + "  " + AttributesToText(attributes) + "  " + std::to_string(size);
}

std::optional<VariableName> VariableArgument(const std::string& text, std::string* error) {
  return VariableNameFromText(text, error);
}

// Walks all names before reading any value, so the reads do not fall in the middle of the walk.
// JSON and text grow side by side and are output once at the end; if any read fails, the status is
// reported and no partial list is printed.
CommandStatus List(Session& session, bool withData) {
  VariableAccess& variables = session.Variables();
  Json listed = Json::MakeArray();
  std::string text;
  EFI_STATUS failed = EFI_SUCCESS;
  const auto names = VariableNamesList(variables, &failed);
  if (!names) return session.Out().Failure(failed);
  for (const VariableName& current : *names) {
    const VariableRead read = variables.Get(current);
    if (EfiError(read.status)) return session.Out().Failure(read.status);
    Json item = Described(current, read.attributes, read.data.size());
    text += DescribedText(current, read.attributes, read.data.size()) + "\n";
    if (withData) {
      item.Set("data", HexLower(read.data.data(), read.data.size()));
      text += HexDumpIndented(read.data.data(), read.data.size(), 4);
    }
    listed.Push(std::move(item));
  }
  session.Out().Value(listed, text);
  return CommandStatus::Done;
}

// The value is read before the output file is touched, so a variable that cannot be read leaves
// the file alone.
CommandStatus Get(Session& session, const VariableName& variable, const std::optional<std::string>& outFile) {
  const VariableRead read = session.Variables().Get(variable);
  if (EfiError(read.status)) return session.Out().Failure(read.status);
  std::string error;
  if (outFile && !FileBytesWrite(*outFile, read.data, &error)) return session.Out().Problem(error);
  // The data itself went to standard output; anything more there would corrupt it.
  if (outFile && *outFile == "-") return CommandStatus::Done;
  Json value = Described(variable, read.attributes, read.data.size());
  value.Set("data", HexLower(read.data.data(), read.data.size()));
  std::string text;
  // With --out to a file, the text form stays empty because the data went to the file; the JSON
  // value still carries the description and the data.
  if (!outFile) {
    text = DescribedText(variable, read.attributes, read.data.size()) + "\n" +
           HexDump(read.data.data(), read.data.size());
  }
  session.Out().Value(value, text);
  return CommandStatus::Done;
}

// What the tool can tell about a refused write: the stored variable's other attributes, the
// attribute rule of the global name spaces that refused it, a lock this run asked for, a store without room, an
// authenticated write the firmware did not take.
std::string WhyRefused(Session& session, const VariableName& variable, std::uint32_t attributes, bool deletes,
                       EFI_STATUS status) {
  // Runs only after the write has failed and makes further service calls of its own, all of them
  // reads or queries. An empty answer means there is nothing to add to the status.
  VariableAccess& variables = session.Variables();
  if (status == EFI_INVALID_PARAMETER) {
    const VariableRead stored = variables.Get(variable);
    // The append bit describes the request and not the stored variable, so it is taken out before
    // comparing. With 0x7 stored, an append with 0x47 compares as 0x7 and matches, while one with
    // 0x43 compares as 0x3 and is reported.
    const std::uint32_t asked = attributes & ~EFI_VARIABLE_APPEND_WRITE;
    // Attributes of 0 ask for a delete, so they are not treated as a mismatch. A variable that
    // cannot be read has nothing to compare with, and the rule check below gets its turn.
    if (!EfiError(stored.status) && asked != 0 && stored.attributes != asked) {
      return "the attributes differ from the stored variable's (" + AttributesToText(stored.attributes) + ")";
    }
    // The attribute rule is only consulted for writes that would store something; a refused delete
    // gets no explanation here.
    if (!deletes) return AttributeRuleRefusal(variable, attributes);
  } else if (status == EFI_WRITE_PROTECTED) {
    // Both conditions are needed: this run must have asked for the lock, and the platform must
    // have moved past the Booted phase. Otherwise the status stands without a guess at its cause.
    if (session.LockedByThisRun(variable) && session.Platform().Phase() != host::PlatformPhase::Booted) {
      return "the variable is locked (this run asked for the lock before ready-to-lock)";
    }
  } else if (status == EFI_OUT_OF_RESOURCES) {
    // Asks for the space of the store these attributes select, without the append bit, so the
    // remaining bytes belong to the kind of variable that was refused.
    const VariableInfo info = variables.Query(attributes & ~EFI_VARIABLE_APPEND_WRITE);
    if (!EfiError(info.status)) return "the store is full (" + std::to_string(info.remainingStorage) + " bytes left)";
  } else if (status == EFI_UNSUPPORTED && IsTimeBasedAuthenticated(attributes) &&
             !session.Options().signatureService) {
    return AUTHENTICATED_WRITES_UNSUPPORTED;
  } else if (status == EFI_SECURITY_VIOLATION && IsTimeBasedAuthenticated(attributes)) {
    return AUTHENTICATED_WRITE_NOT_ACCEPTED;
  }
  return "";
}

CommandStatus Set(Session& session, const VariableName& variable, std::uint32_t attributes,
                  const VariableDataSource& source) {
  std::string error;
  // Data is loaded when the command runs, not when it is parsed. A source that cannot be read ends
  // the command before any service is called.
  const auto data = VariableDataLoad(source, &error);
  if (!data) return session.Out().Problem(error);
  VariableAccess& variables = session.Variables();
  // UEFI deletes on a write without data or without attributes; an append of nothing adds nothing.
  const bool deletes = (attributes & EFI_VARIABLE_APPEND_WRITE) == 0 && (data->empty() || attributes == 0);
  // Has to be asked before the write, since afterwards a deleted variable looks the same as one
  // that never existed. The && skips the extra read for writes that do not delete.
  const bool existed = deletes && !EfiError(variables.Get(variable).status);
  const EFI_STATUS status = variables.Set(variable, attributes, *data);
  if (EfiError(status)) {
    return session.Out().Failure(status, WhyRefused(session, variable, attributes, deletes, status));
  }
  // Tells the user that a set removed something. Writing empty data to a name that was not stored
  // gets no such note.
  if (existed) {
    session.Out().Note(std::string("set with ") + (data->empty() ? "empty data" : "attributes 0") + " deleted " +
                       VariableNameToText(variable));
  }
  return session.Out().Status(status);
}

CommandStatus Info(Session& session, std::uint32_t attributes) {
  const VariableInfo info = session.Variables().Query(attributes);
  if (EfiError(info.status)) return session.Out().Failure(info.status);
  const Json value(Json::Object{{"maximum_storage", info.maximumStorage},
                                {"remaining_storage", info.remainingStorage},
                                {"maximum_variable_size", info.maximumVariableSize}});
  // The labels are padded by hand so that the values start in the same column: 15 + 8, 17 + 6 and
  // 21 + 2 all make 23. A renamed label needs its spaces adjusted.
  const std::string text = "maximum_storage        " + Hex(info.maximumStorage) + "\n" + "remaining_storage      " +
                           Hex(info.remainingStorage) + "\n" + "maximum_variable_size  " +
                           Hex(info.maximumVariableSize) + "\n";
  session.Out().Value(value, text);
  return CommandStatus::Done;
}

// Arguments are checked in a fixed order, variable, attributes, then data source, and the first
// problem is the one reported.
ParsedCommand WriteParse(const std::vector<std::string>& args, std::uint32_t extraAttributes) {
  std::string error;
  CommandArgSpec spec = CommandArgSpecOf(1, 1, {"--attrs"});
  // The data options come from a shared list, the same ones VariableDataSourceFrom is expected to
  // find in the parsed result, so they must be declared here before parsing.
  for (const char* option : VARIABLE_DATA_OPTIONS) spec.valued.emplace_back(option);
  const auto parsed = CommandArgsParse(args, spec, &error);
  if (!parsed) return CommandUsageError(error);
  const auto variable = VariableArgument(parsed->positional.front(), &error);
  if (!variable) return CommandUsageError(error);
  const auto attributesText = parsed->Value("--attrs");
  // There is no default for writes: attributes must be stated, even as 0, since they decide
  // whether a variable is stored or deleted.
  if (!attributesText) return CommandUsageError("--attrs is required");
  const auto attributes = AttributesFromText(*attributesText);
  if (!attributes) return CommandUsageError("bad attributes: " + *attributesText);
  const auto source = VariableDataSourceFrom(*parsed, &error);
  if (!source) return CommandUsageError(error);
  // The extra bit is merged after parsing, so an append given 0x7 sends 0x47. A set adds nothing,
  // yet may still name the append bit itself in --attrs.
  const std::uint32_t mask = *attributes | extraAttributes;
  return CommandWriting(*variable, [variable = *variable, mask, source = *source](Session& session) {
    return Set(session, variable, mask, source);
  });
}

}  // namespace

ParsedCommand ListParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(0, 0, {}, {"--data"}), &error);
  if (!parsed) return CommandUsageError(error);
  const bool withData = parsed->Has("--data");
  return CommandReading([withData](Session& session) { return List(session, withData); });
}

ParsedCommand GetParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(1, 1, {"--out"}), &error);
  if (!parsed) return CommandUsageError(error);
  const auto variable = VariableArgument(parsed->positional.front(), &error);
  if (!variable) return CommandUsageError(error);
  // An absent --out is captured as an empty optional, which Get takes as a request to print the
  // value.
  return CommandReading(
      [variable = *variable, out = parsed->Value("--out")](Session& session) { return Get(session, variable, out); });
}

// With no extra bits, empty data or attributes 0 makes this a delete, which Set detects and notes.
ParsedCommand SetParse(const std::vector<std::string>& args) { return WriteParse(args, 0); }

ParsedCommand AppendParse(const std::vector<std::string>& args) {
  return WriteParse(args, EFI_VARIABLE_APPEND_WRITE);
}

ParsedCommand DeleteParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(1, 1), &error);
  if (!parsed) return CommandUsageError(error);
  const auto variable = VariableArgument(parsed->positional.front(), &error);
  if (!variable) return CommandUsageError(error);
  return CommandWriting(*variable, [variable = *variable](Session& session) {
    // Attributes 0 with no data is the UEFI form of a delete. The status goes straight to the
    // output, so a failure here does not pass through WhyRefused.
    return session.Out().Status(session.Variables().Set(variable, 0, {}));
  });
}

ParsedCommand InfoParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(0, 0, {"--attrs"}), &error);
  if (!parsed) return CommandUsageError(error);
  // Without --attrs the query covers non-volatile variables with boot and runtime access, 1 | 2 |
  // 4 = 0x7. A given mask replaces this default entirely and is not merged with it.
  std::uint32_t attributes = DEFAULT_INFO_ATTRIBUTES;
  if (auto text = parsed->Value("--attrs")) {
    auto mask = AttributesFromText(*text);
    if (!mask) return CommandUsageError("bad attributes: " + *text);
    attributes = *mask;
  }
  return CommandReading([attributes](Session& session) { return Info(session, attributes); });
}

}  // namespace tool
