// Reading what the tool printed: one JSON value, or one per line as scripts print them.
#pragma once

#include <string>
#include <vector>

#include "tools/varstore/json.h"

namespace cli {

// The value; a test failure (and null) when the text is not one JSON value.
tool::Json JsonOf(const std::string& text);
std::vector<tool::Json> JsonLines(const std::string& text);
// The exit status a script answers for these JSON results: 1 when a line answered a
// firmware error (or check findings), 0 otherwise.
int ScriptExitStatus(const std::vector<tool::Json>& lines);
// The last line of standard error as JSON (the --stats line).
tool::Json LastJsonLine(const std::string& text);

// A vendor GUID for the tests' own variables, and VAR text with it.
inline constexpr const char* TEST_GUID = "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60";
inline std::string TestVar(const std::string& name) { return name + "-" + TEST_GUID; }

// The small flash area the tests use, so that boots and compactions stay quick.
inline constexpr const char* TEST_AREA_SIZE = "0x8000";

}  // namespace cli
