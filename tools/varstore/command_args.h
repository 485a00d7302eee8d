// The arguments of one command: positional words, options with a value, bare flags.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tool {

struct CommandArgSpec {
  std::vector<std::string> valued;  // e.g. "--out", "--attrs"
  std::vector<std::string> flags;   // e.g. "--in-smram"
  std::size_t minPositional = 0;
  std::size_t maxPositional = 0;
};

// `minPositional` to `maxPositional` words, the options with a value, the bare flags.
CommandArgSpec CommandArgSpecOf(std::size_t minPositional, std::size_t maxPositional,
                                std::vector<std::string> valued = {}, std::vector<std::string> flags = {});

struct CommandArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;

  bool Has(const std::string& name) const { return values.count(name) != 0 || flags.count(name) != 0; }
  std::optional<std::string> Value(const std::string& name) const;
};

// Words that start with "--" are options ("-" alone is a positional word, standard input);
// an unknown or repeated option, a missing value or a wrong count of positional words sets
// `error`.
std::optional<CommandArgs> CommandArgsParse(const std::vector<std::string>& args, const CommandArgSpec& spec,
                                            std::string* error);

}  // namespace tool
