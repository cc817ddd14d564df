/*
 * Reads a named file into a string after checking, on the opened descriptor, that it is a regular
 * file no larger than a limit. ReadRegularFile then reads into a buffer one byte larger than the
 * stat size, growing it up to maxBytes + 1, so that growth past the limit is caught as TooLarge.
 * Each failure carries its kind, errno and limit in FileReadError. FileReadErrorText turns that
 * into a sentence, using SizeText and ErrnoText for the wording.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/messages.h"
#include "text/text.h"

namespace orvane::platform {
namespace {

// Closes the descriptor when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

Failure<FileReadError> Fail(FileReadError::Kind kind, int err = 0, std::uint64_t limit = 0) {
  return Failure(FileReadError{kind, err, limit});
}

// Uses the largest unit that divides the size exactly: 1048576 gives "1" with kMebibytes, 2048
// gives "2" with kKibibytes, and 1536 stays in bytes.
std::string SizeText(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + kMebibytes;
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + kKibibytes;
  return std::to_string(bytes) + kBytes;
}

// The common permission, link, name and I/O errors get the program's own wording. Any other errno
// falls back to the C library text.
std::string ErrnoText(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return kReadNotPermitted;
    case ELOOP:
      return kTooManySymlinks;
    case ENAMETOOLONG:
      return kNameTooLong;
    case EIO:
      return kInputOutputError;
    default:
      return std::strerror(err);
  }
}

}  // namespace

Result<std::string, FileReadError> ReadRegularFile(const std::string& path, std::uint64_t maxBytes) {
  using Kind = FileReadError::Kind;
  // O_NONBLOCK: opening a FIFO does not wait for a writer; it is refused below, unread.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) {
    const int err = errno;
    return Fail(err == ENOENT || err == ENOTDIR ? Kind::NotFound : Kind::Unreadable, err);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(Kind::Unreadable, errno);
  if (!S_ISREG(st.st_mode)) return Fail(Kind::NotRegular);
  // The stat size is checked before the buffer is allocated, so a huge file is never allocated
  // for.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return Fail(Kind::TooLarge, 0, maxBytes);
  // One byte more than allowed is asked for, so that a file grown meanwhile is noticed.
  std::string content(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    // With the buffer full, the file has grown past its stat size. For a 10-byte file and a limit
    // of 100, the buffer is 11; if byte 11 arrives it grows to min(22, 101) = 22, and so on, until
    // a full buffer of 101 is refused.
    if (done == content.size()) {
      if (content.size() > maxBytes) return Fail(Kind::TooLarge, 0, maxBytes);
      content.resize(std::min<std::uint64_t>(content.size() * 2, maxBytes + 1));
    }
    const ssize_t n = ::read(fd.Get(), content.data() + done, content.size() - done);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Kind::Unreadable, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > maxBytes) return Fail(Kind::TooLarge, 0, maxBytes);
  content.resize(done);
  return content;
}

std::u16string FileReadErrorText(const std::string& path, const FileReadError& error) {
  const std::string name = "«" + text::ShowableUtf8(path) + "»";
  switch (error.kind) {
    case FileReadError::Kind::NotFound:
      return text::FromUtf8(kFileWord + name + kFileNotFound);
    case FileReadError::Kind::NotRegular:
      return text::FromUtf8(name + kFileNotRegular);
    case FileReadError::Kind::TooLarge:
      return text::FromUtf8(kFileWord + name + kFileTooLarge + SizeText(error.limit) + kFileTooLargeAdvice);
    case FileReadError::Kind::Unreadable:
      break;
  }
  return text::FromUtf8(kFileWord + name + kFileUnreadable + ErrnoText(error.err) + ".");
}

}  // namespace orvane::platform
