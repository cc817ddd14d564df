/*
 * Reads the card state file whole and replaces it in one step: the new content goes to a uniquely
 * named file beside the target, which is written, set to mode 0600, synced, closed and then
 * renamed over the path. Fd closes descriptors on every early return, and its Close lets the write
 * path check the close result before renaming. Each error text appends the strerror of errno taken
 * right after the failing call.
 */
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orvane::vtoken {
namespace {

// 16 << 20 is 16,777,216 bytes (16 MiB), checked against both the stat size and the bytes actually
// read.
constexpr std::size_t kMaxStateSize = 16u << 20;

std::string Reason(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Closes the descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a delayed write error shows here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

StateRead ReadStateFile(const std::string& path, std::vector<std::uint8_t>* content, std::string* error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return StateRead::kMissing;
    *error = Reason("не удаётся открыть", path);
    return StateRead::kFailed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    *error = Reason("не удаётся прочитать", path);
    return StateRead::kFailed;
  }
  // Rejects directories, devices and oversized files before any read.
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxStateSize) {
    *error = path + ": не файл состояния карты";
    return StateRead::kFailed;
  }
  content->clear();
  std::uint8_t buffer[8192];
  while (true) {
    const ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
    if (r < 0) {
      if (errno == EINTR) continue;
      *error = Reason("не удаётся прочитать", path);
      return StateRead::kFailed;
    }
    if (r == 0) break;
    content->insert(content->end(), buffer, buffer + r);
    // Also catches a file that grew past the cap after fstat.
    if (content->size() > kMaxStateSize) {
      *error = path + ": не файл состояния карты";
      return StateRead::kFailed;
    }
  }
  return StateRead::kRead;
}

bool WriteStateFile(const std::string& path, std::span<const std::uint8_t> content, std::string* error) {
  // mkostemp replaces the six X's with a unique suffix, so the temporary sits in the same folder
  // and the rename stays within one filesystem.
  std::string temporary = path + ".XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) {
    *error = Reason("не удаётся создать файл рядом с", path);
    return false;
  }
  // Short-circuits, so fchmod and fsync run only after every byte was written.
  const bool written = WriteAll(fd.get(), content) && ::fchmod(fd.get(), 0600) == 0 && ::fsync(fd.get()) == 0;
  // The descriptor is closed before the rename so a delayed write error aborts the replacement.
  if (!written || !fd.Close() || ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Reason("не удаётся записать", path);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself survives a crash once the folder is flushed.
  // (Built, not assigned: GCC 12's optimiser warns wrongly about a short literal assigned
  // over a longer string.)
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name such as "state.bin" has an empty parent, so the current folder is synced
  // instead.
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failure to open or sync the folder is ignored; the write still returns true.
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

}  // namespace orvane::vtoken
