// Writing whole files so that no reader ever sees half of one: the content goes into a
// unique temporary file beside the target (with the target's mode), is flushed to disk and
// then takes the target's name. A failure leaves the target as it was and nothing behind.
// Also: creating folders with a given mode whatever the umask, output files that respect
// what the path names, stale temporaries removed, and a lock shared by processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Replaces the file at path (or creates it). False on failure with errnoOut set.
bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode, int* errnoOut = nullptr);

// Creates the file at path only when nothing is there yet; existed tells when something was.
// False on failure (existed or not) with errnoOut set.
bool CreateNewFile(const std::string& path, std::string_view content, mode_t mode, bool& existed,
                   int* errnoOut = nullptr);

// A file the user named for output, opened before its content exists, so that work whose
// result could not be written is not started. What the path names decides how (a symbolic
// link is followed; the path is never replaced by something of another kind):
// - a regular file, or nothing yet in an existing folder: a temporary file beside it, with
//   `reserve` bytes of room taken on the disk, renamed over the target by Commit;
// - a FIFO: opened once a reader has it open (waited for up to readerWait, never longer);
// - a terminal, or /dev/null: written through;
// - a folder, another device, a socket: refused (EISDIR, ENODEV, ENXIO).
// An output that is not committed leaves nothing behind.
class PreparedOutput {
 public:
  static std::optional<PreparedOutput> Prepare(const std::string& path, mode_t mode, int* errnoOut = nullptr,
                                               std::uint64_t reserve = 0,
                                               std::chrono::milliseconds readerWait = std::chrono::seconds(10));
  PreparedOutput(PreparedOutput&& other) noexcept;
  PreparedOutput& operator=(PreparedOutput&& other) noexcept;
  PreparedOutput(const PreparedOutput&) = delete;
  ~PreparedOutput();

  // Writes the content: the whole of it, or (for a regular file) nothing changed.
  bool Commit(std::string_view content, int* errnoOut = nullptr);

 private:
  PreparedOutput(int fd, std::string target, std::string temporary)
      : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}
  // Closes the output and removes the temporary file, if any.
  void Discard();

  int fd_ = -1;
  std::string target_;     // the regular file the temporary replaces; empty otherwise
  std::string temporary_;  // the temporary file beside it, until committed
};

// Writes a file the user named for output, as PreparedOutput does.
bool WriteOutputFile(const std::string& path, std::string_view content, mode_t mode, int* errnoOut = nullptr);

// Why an output file could not be written, as a sentence naming the path.
std::string OutputErrorText(const std::string& path, int err);

// Creates the folder and every missing parent with mode (the umask can only take bits away,
// so 0700 stays 0700); folders that exist keep their mode. False with errnoOut set.
bool MakeDirectories(const std::string& path, mode_t mode, int* errnoOut = nullptr);

// Removes the temporary files ("<name>.tmp-XXXXXX") that writers killed before their rename
// left in dir, once they are older than minAge (younger ones may be another writer's).
void RemoveStaleTemporaries(const std::string& dir, std::chrono::seconds minAge);

// An exclusive lock on a lock file, held by this process until the object goes; other
// processes (and other locks in this one) wait for it.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  // Waits for the lock on path (the file is created, mode 0600, if missing); none on failure.
  static std::optional<FileLock> Acquire(const std::string& path, int* errnoOut = nullptr);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvane::platform
