// The real PC/SC stack for integration tests: whether pcscd and the vpcd driver are
// installed, scripts/pcscd-vpcd, and orvane-virtual-token processes that insert and remove
// a virtual card. Needs ORVANE_SOURCE_DIR and ORVANE_VIRTUAL_TOKEN defined by the build.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "carriers/identify.h"
#include "platform/pcsc_api.h"

extern char** environ;

namespace orvane::test {

using namespace std::chrono_literals;

inline bool Installed() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool daemon = fs::exists("/usr/sbin/pcscd", ec) || std::system("command -v pcscd >/dev/null 2>&1") == 0;
  return daemon && fs::exists("/usr/lib/pcsc/drivers/serial/libifdvpcd.so", ec);
}

inline int RunScript(const char* command) {
  const std::string line = std::string(ORVANE_SOURCE_DIR "/scripts/pcscd-vpcd ") + command + " >/dev/null";
  return std::system(line.c_str());
}

// One orvane-virtual-token process, controlled through its standard input.
class VirtualToken {
 public:
  VirtualToken(const std::string& family, std::uint16_t port, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {ORVANE_VIRTUAL_TOKEN, "--family", family, "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, ORVANE_VIRTUAL_TOKEN, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
  }
  ~VirtualToken() {
    Send("quit");
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  VirtualToken(const VirtualToken&) = delete;
  VirtualToken& operator=(const VirtualToken&) = delete;

  bool started() const { return pid_ > 0; }
  void Insert() { Send("insert"); }
  void Remove() { Send("remove"); }

 private:
  void Send(const std::string& command) {
    if (input_ < 0) return;
    const std::string line = command + "\n";
    if (write(input_, line.data(), line.size()) < 0) {
      // The process is gone; its destructor reaps it.
    }
  }
  pid_t pid_ = -1;
  int input_ = -1;
};

// Polls pred every 50 ms until it holds or the limit has passed; its last answer.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// Whether PC/SC lists the reader, and whether a card is in it.
inline bool ReaderListed(platform::PcscApi& api, const std::u16string& name) {
  platform::ScopedPcscContext c(api, platform::pcsc::kScopeUser);
  std::vector<std::u16string> readers;
  if (!c || api.ListReaders(c.get(), &readers) != platform::pcsc::kSuccess) return false;
  return std::find(readers.begin(), readers.end(), name) != readers.end();
}
inline bool CardPresent(platform::PcscApi& api, const std::u16string& name) {
  platform::ScopedPcscContext c(api, platform::pcsc::kScopeUser);
  platform::PcscReaderState s;
  s.reader = name;
  if (!c || api.GetStatusChange(c.get(), 0, std::span(&s, 1)) != platform::pcsc::kSuccess) return false;
  return (s.eventState & platform::pcsc::kStatePresent) != 0;
}

// Waits until the card in the reader shows an ATR of its carrier type (a Rutoken ECP unless
// told otherwise). After many cards in a row (or a card with a garbled ATR) the vpcd driver now
// and then keeps another card's ATR for a new card; taking the card out and in again makes it
// read the ATR anew.
inline bool WaitForKnownCard(VirtualToken& token, const std::u16string& reader,
                             CarrierType type = CarrierType::RutokenEcp) {
  const auto pcsc = platform::CreatePcscLiteApi();
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto end = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < end) {
      platform::ScopedPcscContext c(*pcsc, platform::pcsc::kScopeUser);
      platform::PcscReaderState state;
      state.reader = reader;
      if (c && pcsc->GetStatusChange(c.get(), 0, std::span(&state, 1)) == platform::pcsc::kSuccess &&
          (state.eventState & platform::pcsc::kStatePresent) != 0) {
        const auto known = carriers::MatchAtr(state.atr.data(), static_cast<std::uint32_t>(state.atr.size()));
        if (known && known->type == type) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    token.Remove();
    std::this_thread::sleep_for(1500ms);
    token.Insert();
  }
  return false;
}

}  // namespace orvane::test
