/*
 * Parses the boot subcommands and carries them out on the UEFI load option variables. BootParse
 * picks a parser that checks the arguments and returns either a usage error or a function holding
 * the checked values by copy; that function later gets the Session and does the reads and writes.
 * State is read from the session's variables on each run, not kept between commands. A command
 * that writes several variables stops at the first failure and leaves its earlier writes in place,
 * so the order of the writes matters.
 */
#include "tools/varstore/command_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/variable_attributes.h"
#include "tools/varstore/command_args.h"
#include "tools/varstore/device_path_text.h"
#include "tools/varstore/load_option.h"
#include "tools/varstore/number_text.h"
#include "tools/varstore/session.h"
#include "tools/varstore/text.h"
#include "tools/varstore/variable_walk.h"

namespace tool {
namespace {

// The attributes UEFI gives Boot####, BootOrder and BootNext. SetVariable refuses to rewrite an
// existing variable with different ones.
constexpr std::uint32_t BOOT_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// A load option stores the length of its path list in 16 bits.
constexpr std::size_t MAX_PATH_LIST = 0xFFFF;

VariableName Global(const std::u16string& name) { return {name, EFI_GLOBAL_VARIABLE_GUID}; }

// Four upper-case digits, the form UEFI variable names need: 10 gives 000A.
std::string Number(std::uint16_t n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", n);
  return buf;
}

// The text is plain ASCII, so widening each char gives valid UTF-16.
std::u16string BootName(std::uint16_t n) {
  const std::string text = "Boot" + Number(n);
  return std::u16string(text.begin(), text.end());
}

// "Boot" and four upper-case hexadecimal digits, as UEFI names load options.
std::optional<std::uint16_t> BootNumberOf(const std::u16string& name) {
  if (name.size() != 8 || name.compare(0, 4, u"Boot") != 0) return std::nullopt;
  std::uint16_t n = 0;
  for (std::size_t i = 4; i < 8; ++i) {
    const char16_t c = name[i];
    // Stays -1 for anything but 0-9 and A-F, so Boot000a does not count as a load option.
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0) return std::nullopt;
    // Each digit moves the earlier ones up four bits: 001A runs through 0, 0, 1 and 0x1A.
    n = static_cast<std::uint16_t>(n << 4 | digit);
  }
  return n;
}

// Takes one to four hexadecimal digits in either case, so 1a means Boot001A, while 0x1 is refused
// for its x. The two checks keep stoul from throwing and its result within 16 bits.
std::optional<std::uint16_t> NumberFromArgument(const std::string& text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

// Reads little-endian pairs: 01 00 0A 00 gives 0001 and 000A. An odd last byte is ignored, and
// empty data gives an empty list.
std::vector<std::uint16_t> NumberList(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint16_t> list;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) list.push_back(LoadLe16(bytes.data() + i));
  return list;
}

std::vector<std::uint8_t> NumberBytes(const std::vector<std::uint16_t>& list) {
  std::vector<std::uint8_t> bytes(2 * list.size());
  for (std::size_t i = 0; i < list.size(); ++i) StoreLe16(bytes.data() + 2 * i, list[i]);
  return bytes;
}

std::string NumberListText(const std::vector<std::uint16_t>& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + Number(list[i]);
  return text;
}

// The Boot#### variables the services hold, by number.
std::optional<std::map<std::uint16_t, std::vector<std::uint8_t>>> BootEntries(Session& session) {
  // The map sorts by number, which gives List its order and lets Add, SetOrder and others look a
  // number up.
  std::map<std::uint16_t, std::vector<std::uint8_t>> entries;
  VariableAccess& variables = session.Variables();
  const EFI_STATUS status = VariableWalk(variables, [&](const VariableName& current) {
    const auto number = BootNumberOf(current.Name);
    // The GUID must match as well, since another vendor's name space may hold a variable of the
    // same name.
    if (!number || std::memcmp(&current.Guid, &EFI_GLOBAL_VARIABLE_GUID, sizeof(EFI_GUID)) != 0) return;
    VariableRead read = variables.Get(current);
    if (!EfiError(read.status)) entries[*number] = std::move(read.data);
  });
  // The failure is reported here, so callers that get nullopt return FirmwareError without
  // reporting it again.
  if (EfiError(status)) {
    session.Out().Failure(status);
    return std::nullopt;
  }
  return entries;
}

// Builds both forms of one entry in step: the JSON is returned, the readable line is appended to
// text. An entry that does not parse still gets both, with its number and the reason, so one bad
// variable does not stop the listing.
Json EntryJson(std::uint16_t number, const std::vector<std::uint8_t>& bytes, std::string* text, bool verbose) {
  Json entry(Json::Object{{"number", Number(number)}});
  const LoadOptionParse parsed = LoadOptionParseBytes(bytes);
  if (!parsed.option) {
    entry.Set("malformed", parsed.error);
    *text += "Boot" + Number(number) + "  (malformed load option: " + parsed.error + ")\n";
    return entry;
  }
  const LoadOption& o = *parsed.option;
  const DevicePathText path = DevicePathToText(o.filePathList);
  const bool active = (o.attributes & LOAD_OPTION_ACTIVE) != 0;
  entry.Set("active", active);
  entry.Set("attributes", o.attributes);
  entry.Set("description", Json::FromUtf16(o.description));
  // A device path that cannot be read leaves this value empty and puts the reason under
  // "malformed"; the other values of the entry stay usable.
  entry.Set("device_path", path.error.empty() ? Json(path.text) : Json());
  if (!path.error.empty()) entry.Set("malformed", "device path: " + path.error);
  entry.Set("optional_data", HexLower(o.optionalData.data(), o.optionalData.size()));
  *text += "Boot" + Number(number) + (active ? "* " : "  ") + Utf16ToDisplay(o.description);
  // Only the readable line depends on verbose; the JSON carries the path and optional data either
  // way.
  if (verbose) {
    *text += "\t" + (path.error.empty() ? path.text : "(malformed device path: " + path.error + ")");
    if (!o.optionalData.empty()) *text += "\t" + HexLower(o.optionalData.data(), o.optionalData.size());
  }
  *text += "\n";
  return entry;
}

// Only a failed walk over the variables ends the listing. A missing or odd-sized single variable
// gets an empty JSON value and no text line, so the JSON has the same keys on each successful run.
CommandStatus List(Session& session, bool verbose) {
  VariableAccess& variables = session.Variables();
  const auto entries = BootEntries(session);
  if (!entries) return CommandStatus::FirmwareError;
  Json value = Json::MakeObject();
  std::string text;
  for (const char16_t* name : {u"BootCurrent", u"BootNext"}) {
    const VariableRead read = variables.Get(Global(name));
    const std::string key = Utf16ToDisplay(name);
    if (!EfiError(read.status) && read.data.size() == 2) {
      value.Set(key, Number(LoadLe16(read.data.data())));
      text += key + ": " + Number(LoadLe16(read.data.data())) + "\n";
    } else {
      value.Set(key, Json());
    }
  }
  const VariableRead timeout = variables.Get(Global(u"Timeout"));
  if (!EfiError(timeout.status) && timeout.data.size() == 2) {
    // A count of seconds, so it is given as a decimal number, unlike the boot numbers, which are
    // four-digit strings.
    value.Set("Timeout", std::uint64_t{LoadLe16(timeout.data.data())});
    text += "Timeout: " + std::to_string(LoadLe16(timeout.data.data())) + " seconds\n";
  } else {
    value.Set("Timeout", Json());
  }
  const VariableRead order = variables.Get(Global(u"BootOrder"));
  Json orderJson = Json::MakeArray();
  if (!EfiError(order.status)) {
    for (std::uint16_t n : NumberList(order.data)) orderJson.Push(Number(n));
    text += "BootOrder: " + NumberListText(NumberList(order.data)) + "\n";
  }
  value.Set("BootOrder", std::move(orderJson));
  Json list = Json::MakeArray();
  // Goes by ascending number, not by BootOrder, so entries that BootOrder leaves out are listed
  // too.
  for (const auto& [number, bytes] : *entries) list.Push(EntryJson(number, bytes, &text, verbose));
  value.Set("entries", std::move(list));
  session.Out().Value(value, text);
  return CommandStatus::Done;
}

// The checked arguments of "boot add", copied into the function that runs later. The partition
// values count only when disk is set; without it the device path starts at the file node.
struct AddRequest {
  std::u16string label;
  std::u16string loader;
  std::optional<EFI_GUID> disk;
  std::uint32_t partition = 1;
  std::uint64_t partStart = 0;
  std::uint64_t partSize = 0;
  std::vector<std::uint8_t> data;
  bool first = false;
};

// A machine without BootOrder is no error: EFI_NOT_FOUND is turned into success so that the caller
// can start a new list. Other failures pass through status, which the caller must check before
// using the list, or it would write back an order that lost its entries.
std::vector<std::uint16_t> CurrentOrder(Session& session, EFI_STATUS* status) {
  const VariableRead order = session.Variables().Get(Global(u"BootOrder"));
  *status = order.status == EFI_NOT_FOUND ? EFI_SUCCESS : order.status;
  return NumberList(order.data);
}

// Does the checks and reads that can fail first, then writes the entry, then the order that names
// it. A failed first write thus leaves BootOrder untouched and never naming an entry that was not
// stored.
CommandStatus Add(Session& session, const AddRequest& request) {
  const auto entries = BootEntries(session);
  if (!entries) return CommandStatus::FirmwareError;
  // Wider than a boot number so that it can reach 0x10000, the sign that none is free; 16 bits
  // would wrap to 0 and loop forever. With 0000, 0001 and 0003 taken, it stops at 0002.
  std::uint32_t number = 0;
  while (number <= 0xFFFF && entries->count(static_cast<std::uint16_t>(number)) != 0) ++number;
  if (number > 0xFFFF) return session.Out().Problem("every boot entry number is taken");
  LoadOption option;
  option.attributes = LOAD_OPTION_ACTIVE;
  option.description = request.label;
  if (request.disk) {
    option.filePathList = DevicePathHardDrive(request.partition, request.partStart, request.partSize, *request.disk);
  }
  const auto file = DevicePathFile(request.loader);
  const auto end = DevicePathEnd();
  // Nodes must follow in this order: the optional hard drive node, the file on it, then the end
  // node that closes the path.
  option.filePathList.insert(option.filePathList.end(), file.begin(), file.end());
  option.filePathList.insert(option.filePathList.end(), end.begin(), end.end());
  if (option.filePathList.size() > MAX_PATH_LIST) return session.Out().Problem("the loader path is too long");
  option.optionalData = request.data;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<std::uint16_t> order = CurrentOrder(session, &status);
  if (EfiError(status)) return session.Out().Failure(status);
  const auto n = static_cast<std::uint16_t>(number);
  status = session.Variables().Set(Global(BootName(n)), BOOT_VARIABLE_ATTRIBUTES, LoadOptionBytes(option));
  if (EfiError(status)) return session.Out().Failure(status);
  // With 0001,0003 in the order and 0002 new, --first gives 0002,0001,0003 and the default gives
  // 0001,0003,0002.
  order.insert(request.first ? order.begin() : order.end(), n);
  status = session.Variables().Set(Global(u"BootOrder"), BOOT_VARIABLE_ATTRIBUTES, NumberBytes(order));
  if (EfiError(status)) return session.Out().Failure(status);
  session.Out().Value(Json(Json::Object{{"number", Number(n)}}), "Boot" + Number(n) + "\n");
  return CommandStatus::Done;
}

// Removes the entry first, then its mentions in BootOrder and BootNext. If the first step fails,
// for instance because the entry does not exist, both stay as they were.
CommandStatus Delete(Session& session, std::uint16_t n) {
  EFI_STATUS status = session.Variables().Set(Global(BootName(n)), 0, {});
  if (EfiError(status)) return session.Out().Failure(status);
  std::vector<std::uint16_t> order = CurrentOrder(session, &status);
  if (EfiError(status)) return session.Out().Failure(status);
  // Drops each mention of n and keeps the rest in sequence: 0001,0002,0001 without 0001 becomes
  // 0002. BootOrder is written only if something was dropped.
  const auto kept = std::remove(order.begin(), order.end(), n);
  if (kept != order.end()) {
    order.erase(kept, order.end());
    // Removing the last number leaves no bytes to write, and UEFI treats a SetVariable without
    // data as a delete.
    status = session.Variables().Set(Global(u"BootOrder"), BOOT_VARIABLE_ATTRIBUTES, NumberBytes(order));
    if (EfiError(status)) return session.Out().Failure(status);
  }
  // A BootNext left naming the entry would send the next boot to an option that is gone.
  const VariableRead next = session.Variables().Get(Global(u"BootNext"));
  // Compares the whole list, so a BootNext with no data or with another number is left alone.
  if (!EfiError(next.status) && NumberList(next.data) == std::vector<std::uint16_t>{n}) {
    status = session.Variables().Set(Global(u"BootNext"), 0, {});
    if (EfiError(status)) return session.Out().Failure(status);
    session.Out().Note("deleted BootNext, which named Boot" + Number(n));
  }
  return session.Out().Status(status);
}

// Replaces BootOrder as a whole. Each number is checked against the stored entries before the
// single write, so one unknown number leaves the old order in force. Entries not named stay stored
// but drop out of the order.
CommandStatus SetOrder(Session& session, const std::vector<std::uint16_t>& order) {
  const auto entries = BootEntries(session);
  if (!entries) return CommandStatus::FirmwareError;
  for (std::uint16_t n : order) {
    if (entries->count(n) == 0) return session.Out().Problem("Boot" + Number(n) + " does not exist");
  }
  return session.Out().Status(
      session.Variables().Set(Global(u"BootOrder"), BOOT_VARIABLE_ATTRIBUTES, NumberBytes(order)));
}

CommandStatus SetNext(Session& session, std::uint16_t n) {
  // Read only to make sure that the entry exists before BootNext names it.
  const VariableRead entry = session.Variables().Get(Global(BootName(n)));
  if (EfiError(entry.status)) return session.Out().Failure(entry.status);
  return session.Out().Status(
      session.Variables().Set(Global(u"BootNext"), BOOT_VARIABLE_ATTRIBUTES, NumberBytes({n})));
}

// Changes the active bit in the stored bytes instead of building the option anew, so the
// description, path and optional data stay byte for byte the same.
CommandStatus SetActive(Session& session, std::uint16_t n, bool active) {
  const VariableRead entry = session.Variables().Get(Global(BootName(n)));
  if (EfiError(entry.status)) return session.Out().Failure(entry.status);
  const LoadOptionParse parsed = LoadOptionParseBytes(entry.data);
  // The parse only guards the edit: data that is not a load option has no attribute field to
  // change.
  if (!parsed.option) return session.Out().Problem("Boot" + Number(n) + " is not a load option: " + parsed.error);
  std::vector<std::uint8_t> bytes = entry.data;
  // A load option begins with its 32-bit attributes. Only the active bit changes: 0x108 becomes
  // 0x109 and back.
  const std::uint32_t attributes =
      active ? LoadLe32(bytes.data()) | LOAD_OPTION_ACTIVE : LoadLe32(bytes.data()) & ~LOAD_OPTION_ACTIVE;
  StoreLe32(bytes.data(), attributes);
  // Passes the variable's own attributes back, as UEFI refuses a rewrite that changes them.
  return session.Out().Status(session.Variables().Set(Global(BootName(n)), entry.attributes, bytes));
}

// Shared by the subcommands that take a single entry number. run is a plain function pointer, so a
// lambda passed here must not capture anything.
ParsedCommand NumberCommand(const std::vector<std::string>& args, CommandStatus (*run)(Session&, std::uint16_t)) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(1, 1), &error);
  if (!parsed) return CommandUsageError(error);
  const auto n = NumberFromArgument(parsed->positional.front());
  if (!n) return CommandUsageError("not a boot entry number (XXXX): " + parsed->positional.front());
  return CommandOnMachine([run, n = *n](Session& session) { return run(session, n); });
}

// Refuses an embedded NUL besides invalid UTF-8, because the description in a load option ends at
// its first NUL and the rest would be misread.
std::optional<std::u16string> Utf16Argument(const std::string& text, const char* what, std::string* error) {
  auto units = Utf8ToUtf16(text);
  if (!units || units->find(u'\0') != std::u16string::npos) {
    *error = std::string(what) + " is not text";
    return std::nullopt;
  }
  return units;
}

ParsedCommand AddParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(
      args,
      CommandArgSpecOf(0, 0,
                       {"--label", "--loader", "--disk-guid", "--part", "--part-start", "--part-size", "--data"},
                       {"--first"}),
      &error);
  if (!parsed) return CommandUsageError(error);
  AddRequest request;
  const auto label = parsed->Value("--label");
  const auto loader = parsed->Value("--loader");
  if (!label || !loader) return CommandUsageError("--label and --loader are required");
  auto labelUnits = Utf16Argument(*label, "--label", &error);
  auto loaderUnits = Utf16Argument(*loader, "--loader", &error);
  if (!labelUnits || !loaderUnits) return CommandUsageError(error);
  request.label = *labelUnits;
  request.loader = *loaderUnits;
  // One disk option is enough to require all four, since a hard drive node needs the partition's
  // number, start, size and GUID together.
  const bool anyDisk = parsed->Has("--disk-guid") || parsed->Has("--part") || parsed->Has("--part-start") ||
                       parsed->Has("--part-size");
  if (anyDisk) {
    const auto guid = parsed->Value("--disk-guid");
    const auto part = parsed->Value("--part");
    const auto start = parsed->Value("--part-start");
    const auto size = parsed->Value("--part-size");
    if (!guid || !part || !start || !size) {
      return CommandUsageError("a disk needs --disk-guid, --part, --part-start and --part-size");
    }
    request.disk = GuidFromText(*guid);
    if (!request.disk) return CommandUsageError("--disk-guid is not a GUID: " + *guid);
    const auto p = NumberFromText(*part, UINT32_MAX);
    const auto s = NumberFromText(*start);
    const auto z = NumberFromText(*size);
    // Partitions count from 1 in a hard drive node, so 0 is refused. The bound above fits the
    // node's 32-bit partition number, to which the value is cast below.
    if (!p || *p == 0 || !s || !z)
      return CommandUsageError("--part (1 or more), --part-start and --part-size are numbers");
    request.partition = static_cast<std::uint32_t>(*p);
    request.partStart = *s;
    request.partSize = *z;
  }
  if (const auto data = parsed->Value("--data")) {
    const auto bytes = HexParse(*data);
    if (!bytes) return CommandUsageError("--data is not hexadecimal");
    request.data = *bytes;
  }
  request.first = parsed->Has("--first");
  return CommandOnMachine([request](Session& session) { return Add(session, request); });
}

// Checks only what the text alone can tell; whether the entries exist is left to SetOrder, which
// has the session.
ParsedCommand OrderParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(1, 1), &error);
  if (!parsed) return CommandUsageError(error);
  std::vector<std::uint16_t> order;
  const std::string& text = parsed->positional.front();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto n = NumberFromArgument(word);
    // An empty word fails here too, so "0001,", ",0001" and an empty argument are refused.
    if (!n) return CommandUsageError("not a boot entry number (XXXX): " + word);
    // Compares numbers, not spellings, so 1,0001 counts as naming an entry twice.
    if (std::find(order.begin(), order.end(), *n) != order.end()) {
      return CommandUsageError("Boot" + Number(*n) + " is named twice");
    }
    order.push_back(*n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return CommandOnMachine([order](Session& session) { return SetOrder(session, order); });
}

}  // namespace

// Takes the arguments after "boot"; the first selects the subcommand and the rest go to its
// parser. A new subcommand needs a branch here and its name in the message below.
ParsedCommand BootParse(const std::vector<std::string>& args) {
  if (args.empty())
    return CommandUsageError("boot needs a subcommand: list, add, delete, order, next, active, inactive");
  const std::string& sub = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (sub == "list") {
    std::string error;
    const auto parsed = CommandArgsParse(rest, CommandArgSpecOf(0, 0, {}, {"-v"}), &error);
    if (!parsed) return CommandUsageError(error);
    // The one subcommand that writes nothing, hence CommandReading where the others use
    // CommandOnMachine.
    return CommandReading([verbose = parsed->Has("-v")](Session& session) { return List(session, verbose); });
  }
  if (sub == "add") return AddParse(rest);
  if (sub == "order") return OrderParse(rest);
  if (sub == "delete") return NumberCommand(rest, Delete);
  if (sub == "next") return NumberCommand(rest, SetNext);
  if (sub == "active") return NumberCommand(rest, [](Session& s, std::uint16_t n) { return SetActive(s, n, true); });
  if (sub == "inactive")
    return NumberCommand(rest, [](Session& s, std::uint16_t n) { return SetActive(s, n, false); });
  return CommandUsageError("unknown boot subcommand " + sub);
}

}  // namespace tool
