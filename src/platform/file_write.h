// Writing whole files so that no reader ever sees half of one: the content goes into a
// unique temporary file beside the target (with the target's mode), is flushed to disk and
// then takes the target's name. A failure leaves the target as it was and nothing behind.
// Also: creating folders with a given mode whatever the umask, output files that respect
// what the path names, stale temporaries removed, and a lock shared by processes.
#pragma once

#include <sys/types.h>

#include <chrono>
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

// Writes a file the user named for output. A regular file (or nothing yet) is replaced
// atomically as by ReplaceFile; a symbolic link is followed and its target written; a device,
// FIFO or socket is written through as it is, never replaced by a regular file.
bool WriteOutputFile(const std::string& path, std::string_view content, mode_t mode, int* errnoOut = nullptr);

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
