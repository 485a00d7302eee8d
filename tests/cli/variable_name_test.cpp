// VAR as the commands read it: Name-GUID, GUID-Name, a short name that stands for its GUID,
// and text that plainly means a GUID but is none, refused instead of read as a global name.
#include <gtest/gtest.h>

#include <string>

#include "tools/varstore/text.h"
#include "tools/varstore/variable_name.h"

namespace cli {
namespace {

constexpr const char* GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char* VENDOR = "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60";
constexpr const char* IMAGE_SECURITY = "d719b2cb-3d3a-4596-a3bc-dad00e67656f";
constexpr const char* SETUP = "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9";

TEST(VariableName, ReadsEveryFormAndRefusesWhatIsMeantAsAGuidButIsNone) {
  const std::string vendor = VENDOR;
  // A dash alone does not make a GUID: Lang-Code stays one global name and Dashed-Name keeps its
  // inner dash. A GUID given in the text wins over the one a short name stands for, as db with
  // GLOBAL shows. The refused rows have a last group one digit short, an x among the digits,
  // dashes in the wrong places, a leading GUID two digits short, no name before the GUID, and no
  // text at all.
  const struct {
    std::string text;
    const char* name;  // null: refused
    const char* guid;
  } cases[] = {
      {"Timeout", "Timeout", GLOBAL},
      {"Greeting-" + vendor, "Greeting", VENDOR},
      {vendor + "-Greeting", "Greeting", VENDOR},
      {"Dashed-Name-" + vendor, "Dashed-Name", VENDOR},
      {"Greeting-5E1F0C2A-7D3B-4C9E-8A61-0B2D3C4E5F60", "Greeting", VENDOR},
      {"db", "db", IMAGE_SECURITY},
      {"dbx", "dbx", IMAGE_SECURITY},
      {"dbt", "dbt", IMAGE_SECURITY},
      {"dbr", "dbr", IMAGE_SECURITY},
      {"Setup", "Setup", SETUP},
      {"PchSetup", "PchSetup", SETUP},
      {"db-" + std::string(GLOBAL), "db", GLOBAL},
      {"Lang-Code", "Lang-Code", GLOBAL},
      {"Greeting-5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f6", nullptr, nullptr},
      {"Greeting-5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f6x", nullptr, nullptr},
      {"Greeting-5e1f0c2a7d3b-4c9e-8a61-0b2d-3c4e5f60", nullptr, nullptr},
      {"5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f-Greeting", nullptr, nullptr},
      {"-" + vendor, nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so an earlier message cannot satisfy the check that a refusal
    // explains itself.
    std::string error;
    const auto variable = tool::VariableNameFromText(c.text, &error);
    if (c.name == nullptr) {
      EXPECT_FALSE(variable.has_value()) << c.text;
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    ASSERT_TRUE(variable.has_value()) << c.text << ": " << error;
    EXPECT_EQ(tool::Utf16ToDisplay(variable->Name), c.name) << c.text;
    EXPECT_EQ(tool::GuidToText(variable->Guid), c.guid) << c.text;
  }
  std::string error;
  tool::VariableNameFromText("X-5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f6", &error);
  EXPECT_NE(error.find("expected Name-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"), std::string::npos) << error;
}

TEST(VariableName, TextShowsControlCharactersAsEscapes) {
  EXPECT_EQ(tool::Utf16ToDisplay(u"Evil\x1b[31m\u0085\x7f"), "Evil\\u001B[31m\\u0085\\u007F");
  EXPECT_EQ(tool::DisplayText("Evil\x1b[31m\xc2\x85 caf\xc3\xa9"), "Evil\\u001B[31m\\u0085 caf\xc3\xa9");
}

}  // namespace
}  // namespace cli
