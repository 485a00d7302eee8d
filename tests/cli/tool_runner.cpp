/*
 * Gives each test a private temporary directory and runs programs in it with their three standard
 * streams tied to files there. Run and RunProgram both end in Exec, which writes the input file,
 * forks, redirects and replaces the child, then waits and reads the captured output back. The
 * directory is the only state, so files one run leaves behind are met by the next run in the same
 * sandbox, until the destructor removes them.
 */
#include "tests/cli/tool_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace cli {
namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

ToolSandbox::ToolSandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varstore-cli-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

ToolSandbox::~ToolSandbox() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path ToolSandbox::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  const auto path = Path(name);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<std::uint8_t> ToolSandbox::Read(const std::string& name) const {
  const std::string bytes = Slurp(Path(name));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

ToolResult ToolSandbox::Run(const std::vector<std::string>& args, const std::string& input) const {
  return Exec(VARSTORE_TOOL, false, args, input);
}

ToolResult ToolSandbox::RunProgram(const std::vector<std::string>& args, const std::string& input) const {
  if (args.empty()) throw std::invalid_argument("no program to run");
  return Exec(args.front(), true, std::vector<std::string>(args.begin() + 1, args.end()), input);
}

ToolResult ToolSandbox::Exec(const std::string& program, bool searchPath, const std::vector<std::string>& args,
                             const std::string& input) const {
  const auto inPath = Path(".stdin");
  const auto outPath = Path(".stdout");
  const auto errPath = Path(".stderr");
  // Input goes through a file, not a pipe, so a child that never reads it cannot block the parent.
  Write(".stdin", std::vector<std::uint8_t>(input.begin(), input.end()));
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(126);
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string tool = program;
    argv.push_back(tool.data());
    // The image run of the suite boots the built firmware images on every command of the tool.
    std::vector<std::string> copy;
    if (const char* images = std::getenv(CLI_IMAGE_DIR_VARIABLE);
        !searchPath && images != nullptr && *images != '\0') {
      copy = {"--image", images};
    }
    copy.insert(copy.end(), args.begin(), args.end());
    // The pointers are taken only once copy is complete, since a later insert could move the
    // strings.
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (searchPath) {
      execvp(tool.c_str(), argv.data());
    } else {
      execv(tool.c_str(), argv.data());
    }
    // 127 marks a failed exec and 126 a failed setup; _exit skips the exit handlers and stdio
    // buffers the child inherited from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolResult result;
  // A child killed by a signal reports 128 plus its number, as shells do: SIGSEGV, 11, gives 139.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  return result;
}

}  // namespace cli
