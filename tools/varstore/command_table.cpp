/*
 * Holds the commands as one table of rows and turns a word list into a ParsedCommand by looking up
 * the first word there. CommandParse finds the row through CommandFind and hands the remaining
 * words to the row's parser, which returns the action without running it here. The parser is given
 * only those words and not its row, so the usage line, the option descriptions and what the parser
 * accepts have to be kept in step by hand. To add a command, declare its parser in the header and
 * add a row; the lookup needs no change.
 */
#include "tools/varstore/command_table.h"

namespace tool {
namespace {

// Shared by the set and append rows, so an edit here changes the help of both. The entries after
// --attrs are the alternatives that the two usage lines put in parentheses, one of which supplies
// the data. An entry's first text is what the user types, with its placeholder, and the second
// says what it does.
const std::vector<CommandOptionHelp> DATA_OPTIONS = {
    {"--attrs LIST", "attributes as NV,BS,RT,HR,AW,AT,AP tokens or a number"},
    {"--data HEX", "the data in hex (a leading 0x is allowed)"},
    {"--data-file FILE|-", "the data from a file, or standard input (at most 65534 bytes)"},
    {"--utf16 TEXT", "the text as UTF-16LE with its NUL"},
    {"--utf8 TEXT", "the text's bytes as given"},
};

}  // namespace

// The rows are built on the first call and stay unchanged until the program ends, so references
// and pointers into them remain valid. Each row is filled by position: name, usage, parser, own
// options, summary, option help. Swapping two texts would still compile, since name, usage and
// summary are all strings. The fourth value is empty except for dump, which keeps --startup-flags
// among its own arguments although a global option has that name. Building the rows copies
// DATA_OPTIONS, so the first call must come after this file's namespace-scope objects are
// initialised, as it does for a call made from main.
const std::vector<CommandRow>& CommandTable() {
  static const std::vector<CommandRow> rows = {
      {"list",
       "list [--data]",
       ListParse,
       {},
       "Lists every variable GetNextVariableName walks to: name, GUID, attributes and size.",
       {{"--data", "also every variable's data as a hex dump"}}},
      {"get",
       "get VAR [--out FILE|-]",
       GetParse,
       {},
       "Reads one variable: its attributes, size and a hex dump of its data.",
       {{"--out FILE|-", "write the data raw to FILE, or to standard output"}}},
      {"set",
       "set VAR --attrs LIST (--data HEX | --data-file FILE|- | --utf16 TEXT | --utf8 TEXT)",
       SetParse,
       {},
       "Writes one variable through SetVariable. Empty data or attributes 0 delete it; an authenticated "
       "variable takes its signed descriptor in front of the data, as sign-efi-sig-list writes it.",
       DATA_OPTIONS},
      {"append",
       "append VAR --attrs LIST (--data HEX | --data-file FILE|- | --utf16 TEXT | --utf8 TEXT)",
       AppendParse,
       {},
       "Appends to one variable: a set with EFI_VARIABLE_APPEND_WRITE added to the attributes.",
       DATA_OPTIONS},
      {"delete", "delete VAR", DeleteParse, {}, "Deletes one variable (a SetVariable without data).", {}},
      {"info",
       "info [--attrs LIST]",
       InfoParse,
       {},
       "Asks QueryVariableInfo: the storage for variables of those attributes, what is left of it and the "
       "largest variable.",
       {{"--attrs LIST", "the attributes asked about (NV,BS,RT by default)"}}},
      {"lock",
       "lock VAR",
       LockParse,
       {},
       "Asks the driver to lock one variable; taken only before ready-to-lock, and in force after it.",
       {}},
      {"ready-to-lock", "ready-to-lock", ReadyToLockParse, {}, "Signals SMM ready-to-lock: locks take effect.", {}},
      {"end-of-boot",
       "end-of-boot",
       EndOfBootParse,
       {},
       "Sends the end-of-boot request: the runtime phase starts and the Secure Boot settings close.",
       {}},
      {"runtime-access",
       "runtime-access on|off",
       RuntimeAccessParse,
       {},
       "Turns the runtime access check on or off: with it on, after the end of boot, variables without RT "
       "are hidden.",
       {}},
      {"script",
       "script FILE|-  (a line may end in --via smi|smm|comm|runtime)",
       ScriptParse,
       {},
       "Runs one command a line in one boot, so volatile variables, locks and phases live across lines. '#' "
       "starts a comment; words quote as in a shell; reboot and flash-write belong here.",
       {{"--via smi|smm|comm|runtime", "at the end (or start) of a line: the interface for that line"}}},
      {"reboot", "reboot", RebootParse, {}, "In a script: starts the next boot on the same flash.", {}},
      {"flash-write",
       "flash-write OFFSET FILE",
       FlashWriteParse,
       {},
       "In a script: re-flashes FILE's bytes at OFFSET behind the driver's back, as an outside agent would.",
       {}},
      {"dump",
       "dump [FILE [--startup-flags N]]",
       DumpParse,
       {"--startup-flags"},
       "Describes a store image file offline, as start-up would see it: the area header, every store's "
       "records (with the time stamp and key digest of authenticated ones) and the variables. Without FILE, "
       "the booted machine's stores.",
       {{"--startup-flags N", "the start-up flags that order the store table"}}},
      {"check",
       "check [FILE]",
       CheckParse,
       {},
       "Looks for damage in a flash image or a bare store image (FILE, or the flash file): one line per "
       "finding, exit status 1 when there are any.",
       {}},
      {"mkdefaults",
       "mkdefaults --out FILE|- SPEC.json|-",
       MkdefaultsParse,
       {},
       "Makes a defaults file for --defaults from a JSON definition of the standard (and manufacturing) "
       "defaults.",
       {{"--out FILE|-", "where the defaults file goes"}}},
      {"smi",
       "smi HEX [--misalign N] [--in-smram]",
       SmiParse,
       {},
       "Sends one raw communication buffer to the variable driver's SMI handler and prints the status and "
       "the buffer as it came back.",
       {{"--misalign N", "place the buffer N bytes into the memory below SMRAM"},
        {"--in-smram", "place the buffer inside SMRAM (the handler must refuse it)"}}},
      {"setup-map",
       "setup-map [INDEX]",
       SetupMapParse,
       {},
       "Lists the rows of one setup field map (name, offset, size), or a summary of every map.",
       {}},
      {"import",
       "import FILE|DIR [--format json|efivarfs|edk2] [--partial] [--include-defaults]",
       ImportParse,
       {},
       "Brings in another machine's or tool's variables through the booted driver, as that machine would "
       "receive them: key variables PK last in Setup mode, private authenticated ones into an empty store. "
       "Every variable not imported is named with the reason; then nothing is saved and the exit status is 1.",
       {{"--format F", "json, efivarfs or edk2 (told from the source otherwise); ebbr is not supported"},
        {"--partial", "keep what was imported even when some variables were refused"},
        {"--include-defaults",
         "hand the source's StdDefaults and MfgDefaults to the firmware's defaults "
         "replacement (left out otherwise)"}}},
      {"export",
       "export FILE|DIR|- --format json|efivarfs|edk2 [--include-volatile] [--include-defaults]",
       ExportParse,
       {},
       "Writes out every non-volatile variable the driver holds, with the time stamp and key digest of "
       "time-based authenticated ones; - is standard output (json and edk2).",
       {{"--format F", "json, efivarfs or edk2; ebbr is not supported"},
        {"--include-volatile", "volatile variables too (json and efivarfs)"},
        {"--include-defaults", "StdDefaults and MfgDefaults too (left out otherwise)"}}},
      {"boot",
       "boot list [-v] | boot add --label TEXT --loader PATH [--disk-guid GUID --part N --part-start LBA "
       "--part-size LBA] [--data HEX] [--first] | boot delete|next|active|inactive XXXX | boot order XXXX,YYYY",
       BootParse,
       {},
       "Shows and changes the boot entries as efibootmgr does, through SetVariable.",
       {{"list [-v]",
         "BootCurrent, BootNext, Timeout, BootOrder and each entry; -v adds device paths and "
         "optional data"},
        {"add --label TEXT --loader PATH",
         "a new active entry under the lowest free number, appended to BootOrder (--first: in front); "
         "--disk-guid, --part, --part-start and --part-size add a GPT hard drive node, --data HEX the "
         "optional data"},
        {"delete XXXX", "removes the entry, its place in BootOrder, and a BootNext naming it"},
        {"order XXXX,YYYY", "sets BootOrder; every number must have an entry"},
        {"next XXXX", "sets BootNext"},
        {"active|inactive XXXX", "sets or clears the entry's active flag"}}},
      {"setup",
       "setup get VAR:FIELD [--table N] | setup set VAR:FIELD=VALUE [--table N]",
       SetupParse,
       {},
       "Reads or changes one setup option by its field map row name; a set writes the whole variable back "
       "with its attributes.",
       {{"--table N", "the field map for a variable other than Setup and SaSetup"}}},
      {"secureboot",
       "secureboot",
       SecureBootParse,
       {},
       "Shows the Secure Boot mode, the variables that report it, custom mode as the driver judges it, and "
       "what PK, KEK, db, dbx, dbt and dbr hold.",
       {}},
  };
  return rows;
}

// Walks the rows in order and returns the first whose name matches, or null when there is none. A
// second row with the same name would therefore never be reached. The pointer refers into the
// static table: the caller must not free it and may keep it.
const CommandRow* CommandFind(const std::string& name) {
  for (const CommandRow& row : CommandTable()) {
    // The whole name has to match, including case: "setup" does not find "setup-map", "reboot"
    // does not find "boot", and "Get" finds nothing.
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Failures come back as a ParsedCommand with `error` set and an empty action, so a caller has to
// look at `error` before it runs the action. The same holds for usage errors that a row's parser
// reports itself.
ParsedCommand CommandParse(const std::vector<std::string>& words) {
  // This has to come first, because front() and begin() + 1 below are undefined on an empty
  // vector.
  if (words.empty()) return CommandUsageError("no command given");
  const CommandRow* row = CommandFind(words.front());
  if (row == nullptr) return CommandUsageError("unknown command " + words.front());
  // The command name is dropped: {"get", "VAR", "--out", "-"} calls GetParse with {"VAR", "--out",
  // "-"}. A name on its own, such as {"reboot"}, gives the parser an empty list.
  return row->parse(std::vector<std::string>(words.begin() + 1, words.end()));
}

}  // namespace tool
