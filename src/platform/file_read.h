// Reading a file that a user or another program named: only a regular file, and only up to a
// given size, both checked on the opened file before a byte is read. A FIFO is opened without
// waiting for a writer and refused; a device (/dev/zero, /dev/urandom) is refused rather than
// read without end; a file that grows past the size while it is read is refused as well.
#pragma once

#include <cstdint>
#include <string>

#include "types/result.h"

namespace orvane::platform {

struct FileReadError {
  enum class Kind { NotFound, NotRegular, TooLarge, Unreadable };
  Kind kind = Kind::Unreadable;
  int err = 0;              // errno of the failure (Unreadable, NotFound)
  std::uint64_t limit = 0;  // the size limit (TooLarge)
};

// The whole content of the regular file at path, at most maxBytes long.
Result<std::string, FileReadError> ReadRegularFile(const std::string& path, std::uint64_t maxBytes);

// Why the file was not read, as a sentence for a message ("Файл «…» не найден.", "«…» — не
// обычный файл …", "Файл «…» больше 1 МиБ …").
std::u16string FileReadErrorText(const std::string& path, const FileReadError& error);

}  // namespace orvane::platform
