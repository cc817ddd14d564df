#include "tool/terminal_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>

#include "csp/container_store.h"

namespace orvane::tool {
namespace {

// The signals that end the program from the terminal or its session: Ctrl+C, Ctrl+\, kill,
// hang-up.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What the signal handler needs, and nothing more: the terminal whose echo is off and its
// settings from before. A handler reaches only static data. Both are written by QuietTerminal
// alone, before it installs the handler and after it has removed it; the prompts are asked
// one at a time, so there is never more than one QuietTerminal.
volatile std::sig_atomic_t quietTerminal = -1;
termios settingsBefore{};

// Gives the terminal its settings back (tcsetattr is async-signal-safe), then lets the signal
// end the program as it would have: with the default action back, the signal raised again is
// delivered once this handler returns.
void RestoreTerminalAndEnd(int signal) {
  const int savedErrno = errno;
  const int fd = quietTerminal;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &settingsBefore);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
  errno = savedErrno;
}

// Echo off on the terminal while it lives; the settings from before come back when it goes,
// or from the handler when an ending signal arrives meanwhile.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) {
    if (tcgetattr(fd, &settingsBefore) != 0) return;
    quietTerminal = fd;
    struct sigaction restore {};
    restore.sa_handler = RestoreTerminalAndEnd;
    sigemptyset(&restore.sa_mask);
    for (const int signal : kEndingSignals) sigaddset(&restore.sa_mask, signal);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      struct sigaction previous {};
      // A signal the program ignores (started under nohup) or handles itself is left so.
      if (sigaction(kEndingSignals[i], nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL ||
          (previous.sa_flags & SA_SIGINFO) != 0) {
        continue;
      }
      installed_[i] = sigaction(kEndingSignals[i], &restore, nullptr) == 0;
    }
    termios quiet = settingsBefore;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSANOW, &quiet);
  }
  ~QuietTerminal() {
    const int fd = quietTerminal;
    if (fd < 0) return;
    // The settings first: a signal from here on finds them restored either way.
    tcsetattr(fd, TCSANOW, &settingsBefore);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      if (installed_[i]) sigaction(kEndingSignals[i], &byDefault, nullptr);
    }
    quietTerminal = -1;
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  std::array<bool, kEndingSignals.size()> installed_{};
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// One line, a byte at a time from the descriptor itself (a stdio buffer would keep a copy).
bool ReadLine(int fd, std::string& line) {
  line.reserve(kMaxTerminalAnswer);
  bool tooLong = false;
  for (;;) {
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return !tooLong;
    if (line.size() == kMaxTerminalAnswer) {
      tooLong = true;
    } else {
      line.push_back(c);
    }
  }
}

}  // namespace

bool AskOnTerminal(const std::string& question, bool hidden, std::string& answer) {
  csp::store::Wipe(answer);
  const Descriptor tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0) return false;
  WriteAll(tty.get(), question);
  bool read = false;
  {
    std::optional<QuietTerminal> quiet;
    if (hidden) quiet.emplace(tty.get());
    read = ReadLine(tty.get(), answer);
  }
  if (hidden) WriteAll(tty.get(), "\n");  // the end of line the terminal did not echo
  if (!read) csp::store::Wipe(answer);
  return read;
}

}  // namespace orvane::tool
