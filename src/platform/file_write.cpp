/*
 * Writes files through a temporary sibling made with mkstemp, filled, flushed, and then renamed
 * (ReplaceFile, PreparedOutput::Commit) or hard-linked (CreateNewFile) to the target. The
 * temporary is unlinked on failure. PreparedOutput splits the work: Prepare follows symbolic links
 * and chooses how to write by the kind of file found, and Commit writes. Its destructor discards
 * an uncommitted temporary. Errors travel through an optional errno pointer that OutputErrorText
 * turns into a sentence. MakeDirectories, RemoveStaleTemporaries and the flock-based FileLock
 * round out the file.
 */
#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/messages.h"

namespace orvane::platform {
namespace {

// Returns false so callers can write return Fail(...). A null errnoOut is allowed and ignored.
bool Fail(int* errnoOut, int err) {
  if (errnoOut != nullptr) *errnoOut = err;
  return false;
}

// A new empty file "<path>.tmp-XXXXXX" open for writing: its descriptor (-1 with the error
// set) and its name.
int CreateTemporaryBeside(const std::string& path, std::string& temporary, int* errnoOut) {
  // mkstemp rewrites the six X's in place, so it needs a writable, NUL-terminated buffer, not the
  // const path string.
  std::vector<char> name(path.begin(), path.end());
  const std::string suffix = ".tmp-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    Fail(errnoOut, errno);
    return -1;
  }
  temporary = name.data();
  return fd;
}

// A fresh temporary file "<path>.tmp-XXXXXX" with the content, flushed; its name.
std::optional<std::string> WriteTemporary(const std::string& path, std::string_view content, mode_t mode,
                                          int* errnoOut) {
  std::string temporary;
  const int fd = CreateTemporaryBeside(path, temporary, errnoOut);
  if (fd < 0) return std::nullopt;
  int err = 0;
  // fchmod sets the requested mode on the temporary. The mode is not narrowed by the umask, and
  // the rename later carries it onto the target.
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
  // The data is flushed before the rename or link makes it visible under the target's name, so a
  // crash cannot leave the target with lost content.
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
  // Because the temporary sits in the target's own folder, rename stays on one filesystem and
  // swaps the name atomically.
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
  // errno is saved before unlink can overwrite it.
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
  // After 40 hops the last path reached is returned as it is. A read_symlink error likewise
  // returns the current link path.
  for (int hops = 0; hops < 40; ++hops) {
    if (!std::filesystem::is_symlink(p, ec)) return p.string();
    const auto target = std::filesystem::read_symlink(p, ec);
    if (ec) return p.string();
    // A relative target is taken from the link's folder: a link /a/out pointing to ../b/x
    // continues at /a/../b/x.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

}  // namespace

namespace {

// The folder a new file at path goes into.
std::string FolderOf(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// A FIFO opened for writing once it has a reader, waiting for one at most `wait`; -1 with
// errno set (ENXIO: no reader came).
int OpenFifo(const std::string& path, std::chrono::milliseconds wait) {
  // The deadline is fixed once, so the total wait stays within `wait` however many retries happen.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // A non-blocking open for writing of a FIFO with no reader fails with ENXIO. It is retried
    // every 50 ms until the deadline.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO || std::chrono::steady_clock::now() >= until) return -1;
    ::usleep(50000);
  }
}

// Whether a character device may take output: a terminal, or /dev/null (1, 3).
bool WritableDevice(int fd, const struct stat& st) {
  return ::isatty(fd) == 1 || (major(st.st_rdev) == 1 && minor(st.st_rdev) == 3);
}

}  // namespace

std::optional<PreparedOutput> PreparedOutput::Prepare(const std::string& path, mode_t mode, int* errnoOut,
                                                      std::uint64_t reserve, std::chrono::milliseconds readerWait) {
  // The link is resolved first, so the temporary is created beside the real file and the rename
  // replaces that file, not the link.
  const std::string target = Resolve(path);
  struct stat st {};
  // A failed stat takes this branch as well. A missing folder or a permission problem then
  // surfaces as mkstemp's errno.
  if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
    // A regular file, or nothing yet: a temporary beside it, with its room taken now.
    std::string temporary;
    const int fd = CreateTemporaryBeside(target, temporary, errnoOut);
    if (fd < 0) return std::nullopt;
    // out exists before the checks below, so its destructor closes the descriptor and removes the
    // temporary on every early return.
    PreparedOutput out(fd, target, temporary);
    if (::fchmod(fd, mode) != 0) {
      Fail(errnoOut, errno);
      return std::nullopt;
    }
    if (reserve > 0) {
      // posix_fallocate returns its error instead of setting errno. EOPNOTSUPP and EINVAL only
      // mean the filesystem cannot reserve room, so the output goes ahead without the reservation.
      const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(reserve));
      if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) {
        Fail(errnoOut, rc);
        return std::nullopt;
      }
    }
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    Fail(errnoOut, EISDIR);
    return std::nullopt;
  }
  if (S_ISFIFO(st.st_mode)) {
    const int fd = OpenFifo(path, readerWait);
    if (fd < 0) {
      Fail(errnoOut, errno);
      return std::nullopt;
    }
    // An empty target and temporary mark an output that is written through directly.
    return PreparedOutput(fd, {}, {});
  }
  if (S_ISCHR(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      Fail(errnoOut, errno);
      return std::nullopt;
    }
    // Wrapping the descriptor first makes sure it is closed if the device is refused.
    PreparedOutput out(fd, {}, {});
    if (!WritableDevice(fd, st)) {
      Fail(errnoOut, ENODEV);
      return std::nullopt;
    }
    return out;
  }
  Fail(errnoOut, S_ISSOCK(st.st_mode) ? ENXIO : ENODEV);
  return std::nullopt;
}

PreparedOutput::PreparedOutput(PreparedOutput&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  // The moved-from object is left with no descriptor and no temporary, so its destructor does
  // nothing.
  other.fd_ = -1;
  other.temporary_.clear();
}

PreparedOutput& PreparedOutput::operator=(PreparedOutput&& other) noexcept {
  if (this != &other) {
    // This object's own output is released before it takes over the other's.
    Discard();
    fd_ = other.fd_;
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    other.fd_ = -1;
    other.temporary_.clear();
  }
  return *this;
}

PreparedOutput::~PreparedOutput() {
  Discard();
}

void PreparedOutput::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool PreparedOutput::Commit(std::string_view content, int* errnoOut) {
  if (fd_ < 0) return Fail(errnoOut, EBADF);
  int err = 0;
  // Only a regular-file output has a temporary name. Pass-through outputs skip the truncate, fsync
  // and rename.
  const bool regular = !temporary_.empty();
  if (WriteAll(fd_, content, err) && regular) {
    // The room taken beyond the content is given back.
    if (::ftruncate(fd_, static_cast<off_t>(content.size())) != 0 || ::fsync(fd_) != 0) err = errno;
  }
  const int fd = fd_;
  // fd_ is cleared before close, so a failing close is not repeated by Discard.
  fd_ = -1;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && regular && ::rename(temporary_.c_str(), target_.c_str()) != 0) err = errno;
  // On any error temporary_ is kept, so the destructor unlinks the temporary and the target stays
  // as it was.
  if (err == 0) temporary_.clear();  // renamed into place; nothing to remove
  return err == 0 || Fail(errnoOut, err);
}

bool WriteOutputFile(const std::string& path, std::string_view content, mode_t mode, int* errnoOut) {
  auto out = PreparedOutput::Prepare(path, mode, errnoOut);
  return out && out->Commit(content, errnoOut);
}

std::string OutputErrorText(const std::string& path, int err) {
  const std::string name = "«" + path + "»";
  switch (err) {
    case EISDIR:
      return name + kOutputIsFolder;
    case ENOENT:
    case ENOTDIR:
      // A missing folder is reported by naming the folder instead of the file.
      return kOutputFolderMissing + std::string("«") + FolderOf(path) + "»" + kOutputFolderMissingAdvice;
    case EACCES:
    case EPERM:
      return kOutputNotPermitted + name + kOutputNotPermittedFolder;
    case EROFS:
      return name + kOutputReadOnly;
    case ENOSPC:
    case EDQUOT:
      return kOutputDiskFull + name + kOutputDiskFullAdvice;
    case ENODEV:
      return name + kOutputIsDevice;
    case ENXIO:
      return kOutputPipeNoReader + name + kOutputPipeNoReaderAdvice;
    default:
      return kOutputNotWritten + name + ": " + std::strerror(err);
  }
}

bool MakeDirectories(const std::string& path, mode_t mode, int* errnoOut) {
  std::filesystem::path built;
  // Each prefix is created in turn: "a/b/c" makes a, a/b, then a/b/c. For an absolute path the
  // root gives EEXIST and is passed over.
  for (const auto& part : std::filesystem::path(path)) {
    built /= part;
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) return Fail(errnoOut, errno);
  }
  struct stat st {};
  // mkdir also reports EEXIST when a file sits at the path, so the final stat confirms a folder is
  // there.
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
    // ".tmp-" plus six mkstemp characters is 11, so only names like "out.txt.tmp-Ab12Cd" match.
    if (at == std::string::npos || name.size() != at + 11 || !it->is_regular_file(ec)) continue;
    const auto written = it->last_write_time(ec);
    // Age is measured by the last modification time.
    if (!ec && now - written >= minAge) std::filesystem::remove(it->path(), ec);
    // The error is cleared so a failure on one entry does not end the loop, whose condition tests
    // ec.
    ec.clear();
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

std::optional<FileLock> FileLock::Acquire(const std::string& path, int* errnoOut) {
  // O_NOFOLLOW makes the open fail if the lock path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Fail(errnoOut, errno);
    return std::nullopt;
  }
  // flock waits until the lock is free. An interruption by a signal retries the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Fail(errnoOut, errno);
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(fd);
}

}  // namespace orvane::platform
