// orvane-tool at its carrier PIN prompt, run under a pseudo-terminal as a user runs it: the
// echo is off while it asks, comes back however the prompt ends, and no core can be dumped.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

class PinPromptTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/orvane-tty-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    std::ofstream(dir_ + "/orvane.conf") << "[paths]\ndata_dir = " << dir_ << "/data\n";
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) RunTool();
  }
  void TearDown() override {
    if (child_ > 0 && ::waitpid(child_, nullptr, WNOHANG) == 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The child: the pseudo-terminal becomes its controlling terminal, the ending signals their
  // default action (a test runner may ignore some), and the tool makes a request on a new
  // software carrier without --pin, so it asks for the PIN.
  [[noreturn]] void RunTool() {
    ::close(master_);
    if (::login_tty(slave_) != 0) ::_exit(126);
    for (const int s : kEndingSignals) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setenv("ORVANE_CONFIG", (dir_ + "/orvane.conf").c_str(), 1);
    const std::string tool = std::string(ORVANE_BINARY_DIR) + "/src/orvane-tool";
    const std::string out = dir_ + "/request.der";
    ::execl(tool.c_str(), "orvane-tool", "make-request", "--reader", "Terminal Test Reader", "--family", "1",
            "--generation", "1", "--subject", "2.5.4.3=Тест,2.5.4.6=RU", "--eku", "1.3.6.1.5.5.7.3.2", "--out",
            out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // Reads what the tool writes on its terminal while waiting for the condition.
  bool WaitFor(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) shown_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  bool Echo() const {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // The tool has asked and switched the echo off.
  void ReachPrompt() {
    ASSERT_TRUE(WaitFor([this] { return shown_.find("PIN-код носителя") != std::string::npos && !Echo(); })) << shown_;
  }
  // The soft and hard limits of the core file size of the running tool.
  std::string CoreLimit() const {
    std::ifstream limits("/proc/" + std::to_string(child_) + "/limits");
    for (std::string line; std::getline(limits, line);) {
      if (line.rfind("Max core file size", 0) != 0) continue;
      std::istringstream fields(line.substr(18));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
    return "none";
  }

  std::string dir_;
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  std::string shown_;
};

TEST_F(PinPromptTest, AnAnswerGivesTheEchoBackAndNoCoreCanBeDumpedMeanwhile) {
  ReachPrompt();
  EXPECT_EQ(CoreLimit(), "0 0");
  ASSERT_EQ(::write(master_, "1234\n", 5), 5);
  ASSERT_TRUE(WaitFor([this] { return Echo(); })) << shown_;
  int status = 0;
  ASSERT_EQ(::waitpid(child_, &status, 0), child_);
  child_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown_;
  EXPECT_EQ(shown_.find("1234"), std::string::npos) << shown_;  // never echoed
}

// Ctrl+C and Ctrl+\ typed at the prompt, SIGTERM and SIGHUP sent to it: the program ends by
// the signal, and the terminal has its echo again.
TEST_P(PinPromptTest, AnEndingSignalGivesTheEchoBackAndStillEndsTheProgram) {
  ReachPrompt();
  const int signal = GetParam();
  if (signal == SIGINT || signal == SIGQUIT) {
    termios t{};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    const char key = static_cast<char>(t.c_cc[signal == SIGINT ? VINTR : VQUIT]);
    ASSERT_EQ(::write(master_, &key, 1), 1);
  } else {
    ASSERT_EQ(::kill(child_, signal), 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child_, &status, 0), child_);
  child_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  EXPECT_TRUE(Echo());
}

INSTANTIATE_TEST_SUITE_P(Signals, PinPromptTest, ::testing::ValuesIn(kEndingSignals),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
