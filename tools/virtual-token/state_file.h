// The virtual card's state file on disk: read whole, and replaced in one step (a private
// temporary file in the same folder, flushed, then renamed over the old one), so a reader
// sees either the old content or the new one, never a mixture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::vtoken {

enum class StateRead { kRead, kMissing, kFailed };

// Reads the file (at most 16 MiB). kMissing when it does not exist; kFailed with a reason
// in *error when it exists but cannot be read.
StateRead ReadStateFile(const std::string& path, std::vector<std::uint8_t>* content, std::string* error);

// Writes the file with mode 0600; false with a reason in *error (the old file, if any, is
// then left as it was).
bool WriteStateFile(const std::string& path, std::span<const std::uint8_t> content, std::string* error);

}  // namespace orvane::vtoken
