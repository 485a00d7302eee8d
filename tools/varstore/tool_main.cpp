#include "tools/varstore/tool_main.h"

#include <iostream>

#include "tools/varstore/command_table.h"
#include "tools/varstore/flash_file.h"
#include "tools/varstore/global_options.h"
#include "tools/varstore/machine.h"
#include "tools/varstore/session.h"
#include "tools/varstore/status_names.h"

namespace tool {
namespace {

struct CommandLine {
  GlobalOptions options;
  std::vector<std::string> words;  // the command name and its arguments
};

void PrintHelp(std::ostream& out) {
  out << "usage: varstore [OPTIONS] COMMAND [ARGS]\ncommands:\n";
  for (const CommandRow& row : CommandTable()) out << "  " << row.usage << "\n";
  out << GLOBAL_OPTIONS_USAGE;
}

int Usage(const std::string& problem, const CommandRow* row) {
  std::cerr << "varstore: " << problem << "\n";
  if (row != nullptr) {
    std::cerr << "usage: varstore [OPTIONS] " << row->usage << "\n";
  } else {
    std::cerr << "usage: varstore [OPTIONS] COMMAND [ARGS] (varstore help lists them)\n";
  }
  return EXIT_USAGE;
}

bool Contains(const std::vector<std::string>& list, const std::string& word) {
  for (const std::string& entry : list) {
    if (entry == word) return true;
  }
  return false;
}

// Global options may stand before or after the command; after it, a word the command
// takes itself stays with the command.
std::optional<CommandLine> Split(const std::vector<std::string>& args, std::string* error) {
  CommandLine line;
  const CommandRow* row = nullptr;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (row != nullptr && Contains(row->ownOptions, word)) {
      line.words.push_back(word);
      continue;
    }
    switch (GlobalOptionTake(args, &i, line.options, error)) {
      case OptionMatch::Taken:
        continue;
      case OptionMatch::Bad:
        return std::nullopt;
      case OptionMatch::NotGlobal:
        break;
    }
    if (line.words.empty() && word.size() > 1 && word[0] == '-' && word != "--help" && word != "-h") {
      *error = "unknown option " + word;
      return std::nullopt;
    }
    if (line.words.empty()) row = CommandFind(word);
    line.words.push_back(word);
  }
  return line;
}

int Finish(Machine& machine, const GlobalOptions& options, int status) {
  if (machine.PowerCut()) {
    std::cerr << "varstore: the flash part lost power; the image is saved as the cut left it\n";
    status = EXIT_POWER_CUT;
  }
  std::string error;
  if (!machine.SaveIfChanged(&error)) {
    std::cerr << "varstore: " << error << "\n";
    if (status == EXIT_OK) status = EXIT_USAGE;
  }
  if (options.stats) std::cerr << machine.FlashStats().Dump() << "\n";
  return status;
}

int ExitFor(CommandStatus status) {
  switch (status) {
    case CommandStatus::Done:
      return EXIT_OK;
    case CommandStatus::FirmwareError:
      return EXIT_FIRMWARE_ERROR;
    case CommandStatus::Unusable:
      return EXIT_USAGE;
  }
  return EXIT_USAGE;
}

int RunOnMachine(const CommandLine& line, const ParsedCommand& command, Output& output) {
  std::string error;
  const std::optional<FlashLayout> layout = FlashLayoutResolve(line.options, &error);
  if (!layout) {
    std::cerr << "varstore: " << error << "\n";
    return EXIT_USAGE;
  }
  std::unique_ptr<Machine> machine = Machine::Create(line.options, *layout, &error);
  if (!machine) {
    std::cerr << "varstore: " << error << "\n";
    return EXIT_USAGE;
  }
  const EFI_STATUS boot = machine->Boot();
  if (EfiError(boot)) {
    if (!machine->PowerCut()) std::cerr << "varstore: VarStoreSmm did not start: " << StatusName(boot) << "\n";
    return Finish(*machine, line.options, EXIT_FIRMWARE_ERROR);
  }
  Session session(line.options, output, machine.get());
  return Finish(*machine, line.options, ExitFor(command.action(session)));
}

}  // namespace

int ToolMain(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<CommandLine> line = Split(args, &error);
  if (!line) return Usage(error, nullptr);
  if (line->words.empty()) return Usage("no command given", nullptr);
  const std::string& name = line->words.front();
  if (name == "help" || name == "--help" || name == "-h") {
    PrintHelp(std::cout);
    return EXIT_OK;
  }
  const CommandRow* row = CommandFind(name);
  if (row == nullptr) return Usage("unknown command " + name, nullptr);
  const ParsedCommand command = CommandParse(line->words);
  if (!command.error.empty()) return Usage(command.error, row);

  Output output(line->options.json, std::cout, std::cerr);
  if (!command.needsMachine) {
    Session session(line->options, output, nullptr);
    return ExitFor(command.action(session));
  }
  return RunOnMachine(*line, command, output);
}

}  // namespace tool
