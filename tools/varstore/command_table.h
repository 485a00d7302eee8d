// The tool's commands. A command is a row: its name, its usage line, its parser, the
// option words it takes itself where a global option has the same name (those stay in its
// arguments when they follow the command), and the description help COMMAND prints.
#pragma once

#include <string>
#include <vector>

#include "tools/varstore/command.h"

namespace tool {

// One of a command's own options (or forms, for a command with sub-commands) and what it does.
struct CommandOptionHelp {
  std::string words;  // "--out FILE|-"
  std::string what;
};

struct CommandRow {
  std::string name;
  std::string usage;  // "get VAR [--out FILE]"
  CommandParser parse = nullptr;
  std::vector<std::string> ownOptions;
  std::string summary;  // what the command does, for help COMMAND
  std::vector<CommandOptionHelp> options;
};

const std::vector<CommandRow>& CommandTable();
const CommandRow* CommandFind(const std::string& name);

// Parses `words` (the command name first): the row's parser, or a usage error for an
// unknown command.
ParsedCommand CommandParse(const std::vector<std::string>& words);

// Every command's parser; each lives in the file of its command beside the action it
// returns.

// The commands that read and write variables through the services --via names: list, get,
// set, append, delete and info.
ParsedCommand ListParse(const std::vector<std::string>& args);
ParsedCommand GetParse(const std::vector<std::string>& args);
ParsedCommand SetParse(const std::vector<std::string>& args);
ParsedCommand AppendParse(const std::vector<std::string>& args);
ParsedCommand DeleteParse(const std::vector<std::string>& args);
ParsedCommand InfoParse(const std::vector<std::string>& args);

// The requests that move a boot through its phases, and the variable lock request that is
// only taken before the first of them: lock, ready-to-lock, end-of-boot, runtime-access.
ParsedCommand LockParse(const std::vector<std::string>& args);
ParsedCommand ReadyToLockParse(const std::vector<std::string>& args);
ParsedCommand EndOfBootParse(const std::vector<std::string>& args);
ParsedCommand RuntimeAccessParse(const std::vector<std::string>& args);

// script FILE|-: runs commands in one boot, one a line, so that volatile variables, locks and
// phases live across lines; reboot starts the next boot on the same flash.
ParsedCommand ScriptParse(const std::vector<std::string>& args);
ParsedCommand RebootParse(const std::vector<std::string>& args);

// flash-write OFFSET FILE: an outside agent re-flashing part of the flash behind the
// driver's back, so that the driver's resynchronisation can be tried.
ParsedCommand FlashWriteParse(const std::vector<std::string>& args);

// dump FILE: describes a store image file offline, as start-up would see it; dump alone
// describes the booted machine's stores (booted_dump.h).
ParsedCommand DumpParse(const std::vector<std::string>& args);

// check [FILE]: the findings of store_check.h on FILE, or on the flash file in its layout
// (in a script: on the flash part as the lines before left it); exit status 1 when there are
// any.
ParsedCommand CheckParse(const std::vector<std::string>& args);

// mkdefaults --out FILE SPEC.json: a defaults file (defaults_file.h) from the JSON definition of
// defaults_definition.h; SPEC.json may be "-" for standard input.
ParsedCommand MkdefaultsParse(const std::vector<std::string>& args);

// smi HEX [--misalign N] [--in-smram]: one raw communication buffer sent to the variable
// driver's handler, and the buffer as the handler left it.
ParsedCommand SmiParse(const std::vector<std::string>& args);

// import FILE|DIR [--format F] [--partial]: variables from another machine or tool, written
// through the booted driver as that machine would receive them; export writes them out.
ParsedCommand ImportParse(const std::vector<std::string>& args);
ParsedCommand ExportParse(const std::vector<std::string>& args);

// boot list|add|delete|order|next|active|inactive: the boot entries as efibootmgr shows and
// changes them, through the variable services.
ParsedCommand BootParse(const std::vector<std::string>& args);

// The setup field maps and the setup options they name:
//   setup-map [INDEX]               the rows of one map, or a summary of every map
//   setup get VAR:FIELD [--table N] one option's value
//   setup set VAR:FIELD=VALUE [--table N]
ParsedCommand SetupMapParse(const std::vector<std::string>& args);
ParsedCommand SetupParse(const std::vector<std::string>& args);

// secureboot: the Secure Boot state read through the running driver, as efi-readvar and
// sbctl status show it on a running machine: the mode and the variables that report it,
// custom mode as the driver judges it, and what each key database holds.
ParsedCommand SecureBootParse(const std::vector<std::string>& args);

}  // namespace tool
