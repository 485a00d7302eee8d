// mkdefaults --out FILE SPEC.json: a defaults file (defaults_file.h) from the JSON spec of
// defaults_definition.h; SPEC.json may be "-" for standard input.
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand MkdefaultsParse(const std::vector<std::string>& args);

}  // namespace tool
