/*
 * Turns the command line into one run of a command and an exit status. Split separates global
 * options from the command's words, ToolMain answers version and help requests itself, and
 * CommandParse turns the rest into a ParsedCommand. A command that needs no machine runs at once;
 * the others go through RunOnMachine, which opens the flash file, boots, runs the command and
 * hands over to Finish. Finish decides the final status and whether the flash image is written
 * back, using the same KeepsFile answer that the earlier write check and the boot report use.
 */
#include "tools/varstore/tool_main.h"

#include <algorithm>
#include <iostream>

#include "tools/varstore/boot_report.h"
#include "tools/varstore/command_runner.h"
#include "tools/varstore/command_table.h"
#include "tools/varstore/flash_file.h"
#include "tools/varstore/global_options.h"
#include "tools/varstore/machine.h"
#include "tools/varstore/session.h"
#include "tools/varstore/status_names.h"

namespace tool {
namespace {

// After Split succeeds, words may still be empty, so ToolMain checks that before taking the front.
struct CommandLine {
  GlobalOptions options;
  std::vector<std::string> words;  // the command name and its arguments
};

void PrintHelp(std::ostream& out) {
  out << "usage: varstore [OPTIONS] COMMAND [ARGS]   (varstore help COMMAND, or COMMAND --help, for "
         "one)\ncommands:\n";
  for (const CommandRow& row : CommandTable()) out << "  " << row.usage << "\n";
  out << GLOBAL_OPTIONS_USAGE;
}

constexpr std::size_t HELP_WIDTH = 88;

// `text` broken at spaces into lines of at most HELP_WIDTH columns, every line after the first
// indented by `indent`.
std::string Wrapped(const std::string& text, std::size_t first, std::size_t indent) {
  // `first` is the column already used on the opening line, so text that follows a printed lead
  // still ends at the limit. With column 80, a 7-letter word makes 80 + 1 + 7 = 88 and stays; an
  // 8-letter word moves down.
  std::string out;
  std::size_t column = first;
  bool lineStart = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The lineStart test lets a word longer than the whole width stand alone on its line,
    // unbroken, instead of leaving an empty line before it.
    if (!lineStart && column + 1 + word.size() > HELP_WIDTH) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineStart = false;
    at = end + 1;
  }
  return out;
}

// Descriptions line up because each lead is padded to the widest entry: with a widest of 12, every
// lead is 2 + 12 + 2 = 16 columns, and wrapped lines are indented by the same 16. Since width is
// the maximum, the unsigned padding sum cannot go below zero.
int CommandHelp(const CommandRow& row) {
  std::cout << "usage: varstore [OPTIONS] " << row.usage << "\n\n" << Wrapped(row.summary, 0, 0) << "\n";
  if (!row.options.empty()) {
    std::size_t width = 0;
    for (const CommandOptionHelp& option : row.options) width = std::max(width, option.words.size());
    // A command with sub-commands lists its forms rather than options.
    std::cout << "\n" << (row.options.front().words.front() == '-' ? "options" : "forms") << ":\n";
    for (const CommandOptionHelp& option : row.options) {
      const std::string lead = "  " + option.words + std::string(width + 2 - option.words.size(), ' ');
      std::cout << lead << Wrapped(option.what, lead.size(), lead.size()) << "\n";
    }
  }
  std::cout << "\n(varstore help lists the options every command takes)\n";
  return EXIT_OK;
}

bool AsksForHelp(const std::vector<std::string>& words) {
  // Starts at 1 because word 0 is the command name.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--help" || words[i] == "-h") return true;
  }
  return false;
}

// Problems go to standard error, so standard output carries only what a command prints. A null row
// means no command is known yet, and the general form is shown.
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
    // Tested before the global options, so a word listed in the command's ownOptions is not taken
    // as a global one. Before the command is seen, row is null and this cannot apply.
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
    // Only applies before the command. After it, an unrecognised option is kept as a word for the
    // command's own parser to judge. A lone "-" passes, being no option, and the help and version
    // words pass because ToolMain treats them as commands.
    if (line.words.empty() && word.size() > 1 && word[0] == '-' && word != "--help" && word != "-h" &&
        word != "--version") {
      *error = "unknown option " + word;
      return std::nullopt;
    }
    // Only the first word names the command, and an unknown one leaves row null; ToolMain looks it
    // up again and reports it.
    if (line.words.empty()) row = CommandFind(word);
    line.words.push_back(word);
  }
  return line;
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

// A command that only reads keeps an existing file as it was, whatever booting repaired,
// unless --save asks for the repair; a new file is always made.
bool KeepsFile(const CommandLine& line, const ParsedCommand& command, const FlashLayout& layout) {
  return layout.exists && command.effect == CommandEffect::ReadsOnly && !line.options.save;
}

// Every run that created a machine ends here, including one whose boot failed, so changes made
// before a failure are still saved unless the file is to be kept.
int Finish(const CommandLine& line, const ParsedCommand& command, FlashFile& file, Machine& machine, int status) {
  const bool keep = KeepsFile(line, command, file.Layout());
  if (machine.PowerCut()) {
    std::cerr << "varstore: the flash part lost power; "
              << (keep ? "the file is left as it was\n" : "the image is saved as the cut left it\n");
    // A power cut overrides whatever status the command or the boot gave.
    status = EXIT_POWER_CUT;
  }
  if (machine.FlashChanged() && !keep) {
    std::string error;
    if (!file.Save(machine.Flash().Bytes(), &error)) {
      std::cerr << "varstore: " << error << "; the changes of this run are lost\n";
      // A failed save only replaces success; a firmware error or power cut keeps its own status.
      if (status == EXIT_OK) status = EXIT_USAGE;
    }
  }
  if (line.options.stats) std::cerr << machine.FlashStats().Dump() << "\n";
  return status;
}

// Says what booting changed in a file that existed, and whether the file keeps it.
void ReportBoot(const CommandLine& line, const ParsedCommand& command, const FlashFile& file, Machine& machine) {
  // Must run after the boot and before the command, because it compares the file's bytes with the
  // machine's current flash and would otherwise count the command's own writes as boot changes.
  if (!file.Layout().exists || !machine.FlashChanged()) return;
  const std::string changes =
      BootChanges(file.Bytes(), machine.Flash().Bytes(), file.Layout(), line.options.startupFlags);
  if (changes.empty()) return;
  std::cerr << "varstore: booting changed " << file.Layout().file.string() << ": " << changes
            << (KeepsFile(line, command, file.Layout()) ? "; the file is left as it was (--save keeps the change)"
                                                        : "; the file keeps the change")
            << "\n";
}

// Each check that can refuse the run stands before the step it guards: the precheck needs the
// opened file's layout, and the write check comes before a machine exists.
int RunOnMachine(const CommandLine& line, const CommandRow& row, const ParsedCommand& command, Output& output) {
  std::string error;
  const std::unique_ptr<FlashFile> file = FlashFile::Open(line.options, &error);
  if (!file) {
    std::cerr << "varstore: " << error << "\n";
    return EXIT_USAGE;
  }
  if (command.precheck) {
    const std::string problem = command.precheck(file->Layout());
    if (!problem.empty()) return Usage(problem, &row);
  }
  // Refused before anything runs, so no write answers success and is then thrown away.
  if (!KeepsFile(line, command, file->Layout()) && !file->MayWrite(&error)) {
    std::cerr << "varstore: " << error << "\n";
    return EXIT_USAGE;
  }
  std::unique_ptr<Machine> machine = Machine::Create(line.options, *file, &error);
  if (!machine) {
    std::cerr << "varstore: " << error << "\n";
    return EXIT_USAGE;
  }
  // A problem with the defaults file is only reported; the boot goes ahead.
  if (!machine->DefaultsProblem().empty()) {
    std::cerr << "varstore: defaults file " << line.options.defaults->string() << ": " << machine->DefaultsProblem()
              << "\n";
  }
  const EFI_STATUS boot = machine->Boot();
  if (EfiError(boot)) {
    // After a power cut this message is left out, since Finish reports the cut as the cause.
    if (!machine->PowerCut()) std::cerr << "varstore: VarStoreSmm did not start: " << StatusName(boot) << "\n";
    return Finish(line, command, *file, *machine, EXIT_FIRMWARE_ERROR);
  }
  ReportBoot(line, command, *file, *machine);
  Session session(line.options, output, machine.get());
  // CommandRun is an argument, so it completes before Finish starts, and Finish sees the flash as
  // the command left it. The machine stays owned by this function, and the session only borrows
  // it.
  return Finish(line, command, *file, *machine, ExitFor(CommandRun(session, command, std::nullopt)));
}

}  // namespace

int ToolMain(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<CommandLine> line = Split(args, &error);
  if (!line) return Usage(error, nullptr);
  if (line->words.empty()) return Usage("no command given", nullptr);
  const std::string& name = line->words.front();
  if (name == "--version") {
    std::cout << "varstore " << VARSTORE_VERSION << "\n";
    return EXIT_OK;
  }
  if (name == "help" || name == "--help" || name == "-h") {
    if (line->words.size() == 1) {
      PrintHelp(std::cout);
      return EXIT_OK;
    }
    const CommandRow* asked = CommandFind(line->words[1]);
    // "help set" explains one command; an unknown name or a third word is a usage error.
    if (asked == nullptr || line->words.size() > 2) return Usage("help takes one command name", nullptr);
    return CommandHelp(*asked);
  }
  const CommandRow* row = CommandFind(name);
  if (row == nullptr) return Usage("unknown command " + name, nullptr);
  // Asked before CommandParse, so "set --help" gives help although its required arguments are
  // absent.
  if (AsksForHelp(line->words)) return CommandHelp(*row);
  const ParsedCommand command = CommandParse(line->words);
  if (!command.error.empty()) return Usage(command.error, row);

  Output output(line->options.json, std::cout, std::cerr);
  if (!command.needsMachine) {
    // No flash file is opened on this path, and the session gets a null machine.
    Session session(line->options, output, nullptr);
    return ExitFor(CommandRun(session, command, std::nullopt));
  }
  return RunOnMachine(*line, *row, command, output);
}

}  // namespace tool
