#include "tools/varstore/command_table.h"

namespace tool {

const std::vector<CommandRow>& CommandTable() {
  static const std::vector<CommandRow> rows = {
      {"list", "list [--data]", ListParse, {}},
      {"get", "get VAR [--out FILE|-]", GetParse, {}},
      {"set", "set VAR --attrs LIST (--data HEX | --data-file FILE|- | --utf16 TEXT | --utf8 TEXT)", SetParse, {}},
      {"append",
       "append VAR --attrs LIST (--data HEX | --data-file FILE|- | --utf16 TEXT | --utf8 TEXT)",
       AppendParse,
       {}},
      {"delete", "delete VAR", DeleteParse, {}},
      {"info", "info [--attrs LIST]", InfoParse, {}},
      {"lock", "lock VAR", LockParse, {}},
      {"ready-to-lock", "ready-to-lock", ReadyToLockParse, {}},
      {"end-of-boot", "end-of-boot", EndOfBootParse, {}},
      {"runtime-access", "runtime-access on|off", RuntimeAccessParse, {}},
      {"script", "script FILE|-  (a line may end in --via smi|smm|comm|runtime)", ScriptParse, {}},
      {"reboot", "reboot", RebootParse, {}},
      {"flash-write", "flash-write OFFSET FILE", FlashWriteParse, {}},
      {"dump", "dump [FILE [--startup-flags N]]", DumpParse, {"--startup-flags"}},
      {"check", "check [FILE]", CheckParse, {}},
      {"mkdefaults", "mkdefaults --out FILE|- SPEC.json|-", MkdefaultsParse, {}},
      {"smi", "smi HEX [--misalign N] [--in-smram]", SmiParse, {}},
      {"setup-map", "setup-map [INDEX]", SetupMapParse, {}},
      {"import", "import FILE|DIR [--format json|efivarfs|edk2] [--partial]", ImportParse, {}},
      {"export", "export FILE|DIR|- --format json|efivarfs|edk2 [--include-volatile]", ExportParse, {}},
      {"boot",
       "boot list [-v] | boot add --label TEXT --loader PATH [--disk-guid GUID --part N --part-start LBA "
       "--part-size LBA] [--data HEX] [--first] | boot delete|next|active|inactive XXXX | boot order XXXX,YYYY",
       BootParse,
       {}},
      {"setup", "setup get VAR:FIELD [--table N] | setup set VAR:FIELD=VALUE [--table N]", SetupParse, {}},
      {"secureboot", "secureboot", SecureBootParse, {}},
  };
  return rows;
}

const CommandRow* CommandFind(const std::string& name) {
  for (const CommandRow& row : CommandTable()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

ParsedCommand CommandParse(const std::vector<std::string>& words) {
  if (words.empty()) return CommandUsageError("no command given");
  const CommandRow* row = CommandFind(words.front());
  if (row == nullptr) return CommandUsageError("unknown command " + words.front());
  return row->parse(std::vector<std::string>(words.begin() + 1, words.end()));
}

}  // namespace tool
