// Runs the built varstore tool as a person would, in a scratch directory of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cli {

// Set to a folder of firmware images, every run of the tool boots them (--image DIR).
inline constexpr const char* CLI_IMAGE_DIR_VARIABLE = "VARSTORE_CLI_IMAGE_DIR";

struct ToolResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class ToolSandbox {
 public:
  ToolSandbox();
  ~ToolSandbox();
  ToolSandbox(const ToolSandbox&) = delete;
  ToolSandbox& operator=(const ToolSandbox&) = delete;

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> Read(const std::string& name) const;
  // Arguments are passed to the tool unchanged (no shell interpretation); standard input
  // holds `input` (nothing by default, so a tool that reads it never waits).
  ToolResult Run(const std::vector<std::string>& args, const std::string& input = "") const;
  // Any other program (found on PATH, args[0] its name) run the same way in the sandbox.
  ToolResult RunProgram(const std::vector<std::string>& args, const std::string& input = "") const;

 private:
  ToolResult Exec(const std::string& program, bool searchPath, const std::vector<std::string>& args,
                  const std::string& input) const;

  std::filesystem::path dir_;
};

}  // namespace cli
