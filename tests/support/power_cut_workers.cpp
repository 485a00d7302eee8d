/*
 * Spreads the cut indexes over up to eight forked children and gathers their findings as
 * newline-ended text, over one pipe per child. The parent forks every worker before it reads from
 * any, then takes them in order: drain the pipe to its end, reap the child, split the text into
 * findings. The result is grouped by worker, not sorted by cut.
 */
#include "tests/support/power_cut_workers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace fixture {
namespace {

constexpr unsigned MAX_WORKERS = 8;

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::vector<std::string> EveryPowerCut(std::uint64_t count, const std::function<PowerCutRun()>& startWorker) {
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WORKERS);
  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (unsigned w = 0; w < workers; ++w) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      close(fds[0]);
      {
        const PowerCutRun run = startWorker();
        // Shares are strided: with 4 workers and a count of 10, worker 1 runs cuts 1, 5 and 9. A
        // worker whose index is not below the count runs none.
        for (std::uint64_t k = w; k < count; k += workers) {
          for (const std::string& finding : run(k)) WriteAll(fds[1], finding + "\n");
        }
      }
      close(fds[1]);
      // _exit skips the exit handlers and stdio buffers copied from the parent. It also skips
      // destructors, which is why run lives in the block above.
      _exit(0);
    }
    // Without this close the read end would never report end of file. Closing before the next fork
    // also keeps later children from inheriting it.
    close(fds[1]);
    children.push_back(pid);
    pipes.push_back(fds[0]);
  }
  std::vector<std::string> findings;
  for (unsigned w = 0; w < workers; ++w) {
    // Draining comes before waitpid: a child whose output fills the pipe blocks in write until
    // somebody reads.
    const std::string text = ReadAll(pipes[w]);
    close(pipes[w]);
    int status = 0;
    waitpid(children[w], &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      findings.push_back("broken: worker " + std::to_string(w) + " died");
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
      findings.push_back(text.substr(start, end - start));
    }
  }
  return findings;
}

}  // namespace fixture
