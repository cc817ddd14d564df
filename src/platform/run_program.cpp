/*
 * Runs a program found on the search path with no input and collects its standard output, within a
 * time limit and a size limit. Standard error is left as the program's own. The output is returned
 * only when the program exits by itself with status zero; a timeout, too much output or a failed
 * start gives none.
 */
#include "platform/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace orvane::platform {

std::optional<std::string> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                      std::size_t maxOutput) {
  if (argv.empty()) return std::nullopt;
  int out[2];
  // Both ends close on exec; the child's copy made by dup2 as its standard output stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read sees end of file once the child closes its output.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = true;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // out of time, or the pipe failed
      ok = false;
      break;
    }
    char buffer[4096];
    const ssize_t k = read(out[0], buffer, sizeof buffer);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    if (output.size() + static_cast<std::size_t>(k) > maxOutput) {
      ok = false;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(k));
  }
  close(out[0]);
  // Killed first so that the wait below cannot hang on a child that is still running; the wait
  // then reaps it.
  if (!ok) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace orvane::platform
