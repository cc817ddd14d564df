#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvane::platform {
namespace {

bool Fail(int* errnoOut, int err) {
  if (errnoOut != nullptr) *errnoOut = err;
  return false;
}

// A fresh temporary file "<path>.tmp-XXXXXX" with the content, flushed; its name.
std::optional<std::string> WriteTemporary(const std::string& path, std::string_view content, mode_t mode,
                                          int* errnoOut) {
  std::vector<char> name(path.begin(), path.end());
  const std::string suffix = ".tmp-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    Fail(errnoOut, errno);
    return std::nullopt;
  }
  const std::string temporary(name.data());
  int err = 0;
  if (::fchmod(fd, mode) != 0) err = errno;
  std::size_t done = 0;
  while (err == 0 && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    Fail(errnoOut, err);
    return std::nullopt;
  }
  return temporary;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode, int* errnoOut) {
  const auto temporary = WriteTemporary(path, content, mode, errnoOut);
  if (!temporary) return false;
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary->c_str());
    return Fail(errnoOut, err);
  }
  return true;
}

bool CreateNewFile(const std::string& path, std::string_view content, mode_t mode, bool& existed, int* errnoOut) {
  existed = false;
  const auto temporary = WriteTemporary(path, content, mode, errnoOut);
  if (!temporary) return false;
  // link() fails when the target exists, so two writers can never both succeed.
  const int r = ::link(temporary->c_str(), path.c_str());
  const int err = errno;
  ::unlink(temporary->c_str());
  if (r != 0) {
    existed = err == EEXIST;
    return Fail(errnoOut, err);
  }
  return true;
}

namespace {

bool WriteAll(int fd, std::string_view content, int& err) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file a path stands for: the target of a symbolic link (relative targets taken from the
// link's folder, chains followed by the kernel's limit), the path itself otherwise.
std::string Resolve(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    if (!std::filesystem::is_symlink(p, ec)) return p.string();
    const auto target = std::filesystem::read_symlink(p, ec);
    if (ec) return p.string();
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

}  // namespace

bool WriteOutputFile(const std::string& path, std::string_view content, mode_t mode, int* errnoOut) {
  const std::string target = Resolve(path);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return ReplaceFile(target, content, mode, errnoOut);
  if (S_ISDIR(st.st_mode)) return Fail(errnoOut, EISDIR);
  // A device, FIFO or socket: written through, as a shell redirection would.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(errnoOut, errno);
  int err = 0;
  WriteAll(fd, content, err);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err == 0 || Fail(errnoOut, err);
}

bool MakeDirectories(const std::string& path, mode_t mode, int* errnoOut) {
  std::filesystem::path built;
  for (const auto& part : std::filesystem::path(path)) {
    built /= part;
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) return Fail(errnoOut, errno);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(errnoOut, errno);
  if (!S_ISDIR(st.st_mode)) return Fail(errnoOut, ENOTDIR);
  return true;
}

void RemoveStaleTemporaries(const std::string& dir, std::chrono::seconds minAge) {
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto at = name.rfind(".tmp-");
    if (at == std::string::npos || name.size() != at + 11 || !it->is_regular_file(ec)) continue;
    const auto written = it->last_write_time(ec);
    if (!ec && now - written >= minAge) std::filesystem::remove(it->path(), ec);
    ec.clear();
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

std::optional<FileLock> FileLock::Acquire(const std::string& path, int* errnoOut) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Fail(errnoOut, errno);
    return std::nullopt;
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Fail(errnoOut, errno);
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(fd);
}

}  // namespace orvane::platform
