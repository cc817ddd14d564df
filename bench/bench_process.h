// Child processes for the benchmarks: start a program with extra environment variables,
// read its standard output line by line with a time limit, stop it, and collect its wall
// time and CPU time (user + system, from wait4) when it ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The full path of a program found on PATH, or "" when there is none.
inline std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const auto end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

struct ProcessEnd {
  bool exited = false;
  int code = -1;      // exit status, or the signal number when it was killed
  double wallMs = 0;  // from Start to the end
  double cpuMs = 0;   // user + system time of the child
  double userMs = 0;
  double systemMs = 0;
};

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Starts argv[0] (a path) with env ("NAME=VALUE") added to this process's environment.
  // Standard output is kept for ReadLine when captureOutput, else it goes to /dev/null;
  // standard error goes to errorFile ("" for /dev/null).
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, bool captureOutput = false,
             const std::string& errorFile = "") {
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    start_ = Clock::now();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      const int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, 0);
      ::dup2(captureOutput ? pipeFds[1] : devNull, 1);
      const int err = errorFile.empty() ? devNull : ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err >= 0 ? err : devNull, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (captureOutput) {
      ::close(pipeFds[1]);
      out_ = pipeFds[0];
    }
    return true;
  }

  // The next line of standard output (without "\n"); false at its end or after timeoutMs.
  bool ReadLine(std::string& line, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (out_ < 0 || left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[4096];
      const auto n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits for the end (after sending signal when it is not 0).
  ProcessEnd Wait(int signal = 0) {
    ProcessEnd end;
    if (pid_ <= 0) return end;
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    rusage ru{};
    if (::wait4(pid_, &status, 0, &ru) == pid_) {
      end.wallMs = Ms(Clock::now() - start_);
      end.exited = WIFEXITED(status);
      end.code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
      end.userMs = static_cast<double>(ru.ru_utime.tv_sec) * 1e3 + static_cast<double>(ru.ru_utime.tv_usec) / 1e3;
      end.systemMs = static_cast<double>(ru.ru_stime.tv_sec) * 1e3 + static_cast<double>(ru.ru_stime.tv_usec) / 1e3;
      end.cpuMs = end.userMs + end.systemMs;
    }
    pid_ = -1;
    return end;
  }

  Clock::time_point Started() const { return start_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  Clock::time_point start_{};
};

// Runs a program to its end (standard output and error to /dev/null).
inline ProcessEnd Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  Child child;
  if (!child.Start(argv, env)) return {};
  return child.Wait();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace orvane::bench
