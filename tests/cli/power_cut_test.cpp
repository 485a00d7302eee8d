// Power cuts through the tool: a scripted workload on a flash file with a backup area is cut
// after every one of its program and erase calls in turn, and the next run must still read
// every write that had answered EFI_SUCCESS (or the one that was in flight when the power
// went). Torn cuts, which leave the interrupted call half done, are run the same way; what
// they lose is collected and printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/power_cut_workers.h"

namespace cli {
namespace {

using tool::Json;

// One step of the workload and the value each variable has once it is done (nullopt:
// deleted).
struct Step {
  std::string line;
  std::string variable;
  std::optional<std::string> value;  // lower-case hex
};

std::string Repeat(const std::string& hex, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += hex;
  return out;
}

// Large enough values that the workload fills the 0x8000 area once and compacts it, with a
// delete and an append in between.
std::vector<Step> Workload() {
  std::vector<Step> steps;
  std::map<std::string, std::optional<std::string>> values;
  for (int i = 0; i < 8; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", i + 1);
    const std::string var = TestVar("Work" + std::to_string(i % 2));
    values[var] = Repeat(hex, 3000);
    steps.push_back({"set " + var + " --attrs NV,BS,RT --data " + *values[var], var, values[var]});
    if (i == 3) {
      const std::string gone = TestVar("Work1");
      values[gone] = std::nullopt;
      steps.push_back({"delete " + gone, gone, std::nullopt});
    }
    if (i == 5) {
      const std::string grown = TestVar("Work0");
      values[grown] = *values[grown] + "abcd";
      steps.push_back({"append " + grown + " --attrs NV,BS,RT --data abcd", grown, values[grown]});
    }
  }
  return steps;
}

std::string ScriptOf(const std::vector<Step>& steps) {
  std::string text;
  for (const Step& s : steps) text += s.line + "\n";
  return text;
}

const std::vector<std::string> VARIABLES = {TestVar("Work0"), TestVar("Work1")};

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string ReadBackScript() {
  std::string text;
  for (const std::string& var : VARIABLES) text += "get " + var + "\n";
  return text + "set " + TestVar("Probe") + " --attrs NV,BS --data 5a\n";
}

// What one cut run may leave for each variable.
struct Expectation {
  std::vector<std::optional<std::string>> intact;   // the last acknowledged value, or the in-flight one
  std::vector<std::optional<std::string>> earlier;  // every value it had before (absence first)
};

std::map<std::string, Expectation> Expected(const std::vector<Step>& steps, const std::vector<Json>& answers) {
  std::map<std::string, Expectation> expected;
  for (const std::string& var : VARIABLES) expected[var].intact = {std::nullopt};
  for (std::size_t i = 0; i < answers.size() && i < steps.size(); ++i) {
    Expectation& e = expected[steps[i].variable];
    if (answers[i]["status"].AsString() != "EFI_SUCCESS") {
      e.intact.push_back(steps[i].value);
      break;
    }
    e.earlier.insert(e.earlier.end(), e.intact.begin(), e.intact.end());
    e.intact = {steps[i].value};
  }
  return expected;
}

bool OneOf(const std::vector<std::optional<std::string>>& values, const std::optional<std::string>& value) {
  for (const auto& v : values) {
    if (v == value) return true;
  }
  return false;
}

std::string Shown(const std::optional<std::string>& value) {
  return value ? value->substr(0, 8) + "... (" + std::to_string(value->size() / 2) + " bytes)" : "EFI_NOT_FOUND";
}

// Runs the workload on a fresh copy of base.bin, cut after `after` flash changes, then the
// read-back on what the cut left. Each finding is "lost: ..." (an acknowledged value gone,
// an older one or none read instead) or "broken: ..." (anything else).
std::vector<std::string> CutAndReadBack(const ToolSandbox& box, const std::vector<Step>& steps,
                                        const std::string& cutOption, std::uint64_t after) {
  const std::string where = cutOption + " " + std::to_string(after) + ": ";
  box.Write("nvram.bin", box.Read("base.bin"));
  const ToolResult cut = box.Run({"--backup", "--json", cutOption, std::to_string(after), "script", "work.txt"});
  if (cut.exitCode != 3) return {"broken: " + where + "the cut run exited " + std::to_string(cut.exitCode)};
  const auto expected = Expected(steps, JsonLines(cut.out));

  const ToolResult back = box.Run({"--backup", "--json", "script", "readback.txt"});
  const std::vector<Json> read = JsonLines(back.out);
  if (back.exitCode != ScriptExitStatus(read) || read.size() != VARIABLES.size() + 1) {
    return {"broken: " + where + "the read-back exited " + std::to_string(back.exitCode) + ": " + back.err};
  }
  std::vector<std::string> findings;
  for (std::size_t v = 0; v < VARIABLES.size(); ++v) {
    const Json* data = read[v].Find("data");
    const std::optional<std::string> got = data ? std::optional<std::string>(data->AsString()) : std::nullopt;
    const Expectation& e = expected.at(VARIABLES[v]);
    if (OneOf(e.intact, got)) continue;
    findings.push_back((OneOf(e.earlier, got) ? "lost: " : "broken: ") + where + VARIABLES[v] + " reads " +
                       Shown(got) + " instead of " + Shown(e.intact.front()));
  }
  if (read.back()["status"].AsString() != "EFI_SUCCESS") {
    findings.push_back("broken: " + where + "the store refuses a new write: " + read.back()["status"].AsString());
  }
  return findings;
}

class PowerCut : public testing::Test {
 protected:
  void SetUp() override {
    steps_ = Workload();
    ASSERT_EQ(box_.Run({"--flash", "base.bin", "--area-size", TEST_AREA_SIZE, "--backup", "info"}).exitCode, 0);
    base_ = box_.Read("base.bin");
    Prepare(box_);
    const ToolResult clean = box_.Run({"--backup", "--json", "--stats", "script", "work.txt"});
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    ASSERT_EQ(JsonLines(clean.out).size(), steps_.size());
    const Json stats = LastJsonLine(clean.err);
    calls_ = stats["writes"].AsUnsigned() + stats["erases"].AsUnsigned();
    ASSERT_GT(stats["erases"].AsUnsigned(), 0u) << "the workload must compact the store";
  }

  void Prepare(const ToolSandbox& box) const {
    box.Write("base.bin", base_);
    box.Write("nvram.bin", base_);
    box.Write("work.txt", Bytes(ScriptOf(steps_)));
    box.Write("readback.txt", Bytes(ReadBackScript()));
  }

  std::vector<std::string> CutEveryCall(const std::string& cutOption) {
    return fixture::EveryPowerCut(calls_, [this, cutOption]() -> fixture::PowerCutRun {
      auto box = std::make_shared<ToolSandbox>();
      Prepare(*box);
      return [this, box, cutOption](std::uint64_t after) { return CutAndReadBack(*box, steps_, cutOption, after); };
    });
  }

  ToolSandbox box_;
  std::vector<Step> steps_;
  std::vector<std::uint8_t> base_;
  std::uint64_t calls_ = 0;
};

TEST_F(PowerCut, ACutBetweenAnyTwoFlashCallsLosesNoAcknowledgedWrite) {
  EXPECT_EQ(CutEveryCall("--power-cut-after"), std::vector<std::string>{});
}

// A torn program of the 3-byte Next link that chains a new record to the variable's last
// one leaves a link that points past the store: that last record is no longer well-formed,
// so the value it holds (acknowledged by an earlier write) is lost and the one before it,
// or no variable at all when it was the head, is read instead. The findings are printed;
// anything beyond such a loss fails the test.
TEST_F(PowerCut, TornCallsLoseAtMostTheValueOfTheRecordWhoseLinkTheyTore) {
  std::vector<std::string> broken;
  for (const std::string& finding : CutEveryCall("--torn-cut-after")) {
    std::printf("torn cut: %s\n", finding.c_str());
    if (finding.rfind("lost: ", 0) != 0) broken.push_back(finding);
  }
  EXPECT_EQ(broken, std::vector<std::string>{});
}

}  // namespace
}  // namespace cli
