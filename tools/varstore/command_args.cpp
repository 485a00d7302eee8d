/*
 * Splits a command's words into positional words, valued options and flags in one left-to-right
 * pass, checked against the command's CommandArgSpec. The first problem ends the pass with a
 * message in `error`, which must not be null and is left untouched on success. The positional
 * count is checked last, so a bad option is reported ahead of a wrong count.
 */
#include "tools/varstore/command_args.h"

#include <algorithm>

namespace tool {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A single dash counts too: "-v" is an option, and so is a negative number such as "-5".
bool LooksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-' && word != "-"; }

}  // namespace

CommandArgSpec CommandArgSpecOf(std::size_t minPositional, std::size_t maxPositional, std::vector<std::string> valued,
                                std::vector<std::string> flags) {
  CommandArgSpec spec;
  spec.valued = std::move(valued);
  spec.flags = std::move(flags);
  spec.minPositional = minPositional;
  spec.maxPositional = maxPositional;
  return spec;
}

std::optional<std::string> CommandArgs::Value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<CommandArgs> CommandArgsParse(const std::vector<std::string>& args, const CommandArgSpec& spec,
                                            std::string* error) {
  CommandArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!LooksLikeOption(word)) {
      parsed.positional.push_back(word);
      continue;
    }
    if (parsed.Has(word)) {
      *error = word + " given twice";
      return std::nullopt;
    }
    if (Contains(spec.flags, word)) {
      parsed.flags.insert(word);
    } else if (Contains(spec.valued, word)) {
      if (i + 1 >= args.size()) {
        *error = word + " needs a value";
        return std::nullopt;
      }
      // The next word is taken whatever it looks like, so "--out -" stores "-" under "--out"; the
      // extra increment keeps it from being read again as a word of its own.
      parsed.values[word] = args[++i];
    } else {
      *error = "unknown option " + word;
      return std::nullopt;
    }
  }
  if (parsed.positional.size() < spec.minPositional || parsed.positional.size() > spec.maxPositional) {
    *error = "wrong number of arguments";
    return std::nullopt;
  }
  return parsed;
}

}  // namespace tool
