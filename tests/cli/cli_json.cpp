/*
 * Turns the tool's printed JSON into values for the tests and derives a script's exit status from
 * them. JsonLines and LastJsonLine skip empty lines and leave the parsing to JsonOf. A parse
 * failure there is recorded as a test failure and yields a null value, so the caller goes on.
 */
#include "tests/cli/cli_json.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {

tool::Json JsonOf(const std::string& text) {
  std::string error;
  auto json = tool::JsonParse(text, &error);
  EXPECT_TRUE(json.has_value()) << error << "\n" << text;
  return json ? *json : tool::Json();
}

std::vector<tool::Json> JsonLines(const std::string& text) {
  std::vector<tool::Json> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) values.push_back(JsonOf(line));
  }
  return values;
}

int ScriptExitStatus(const std::vector<tool::Json>& lines) {
  for (const tool::Json& line : lines) {
    const tool::Json* status = line.Find("status");
    // rfind from position 0 tests for a prefix, so statuses that begin with EFI_WARN are no error.
    if (status != nullptr && status->AsString() != "EFI_SUCCESS" && status->AsString().rfind("EFI_WARN", 0) != 0) {
      return 1;
    }
    const tool::Json* findings = line.Find("findings");
    if (findings != nullptr && findings->Size() != 0) return 1;
  }
  return 0;
}

tool::Json LastJsonLine(const std::string& text) {
  std::istringstream in(text);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return JsonOf(last);
}

}  // namespace cli
