/*
 * Keeps appended bytes in a fixed 64 KiB memory block and puts everything from offset kMemorySize
 * on into an unlinked temporary file. Logical offset p lives at memory_[p] below kMemorySize and
 * at file offset p - kMemorySize above it. Append grows length_, Read and the ReadAll helpers
 * advance cursor_, and Reset rewinds both while keeping the file.
 */
#include "io/variable_buffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace orvane::io {

// The whole memory block is allocated up front, so even an empty buffer holds kMemorySize bytes.
ASVariableBuffer::ASVariableBuffer() : memory_(new std::uint8_t[kMemorySize]) {}

ASVariableBuffer::~ASVariableBuffer() = default;

bool ASVariableBuffer::EnsureSpillFile() {
  if (spill_) return true;
  int err = 0;
  spill_ = platform::TempFile::Create("TVK", ".tmp", &err);
  // A success clears the saved errno; a failure leaves spill_ empty, so the next call tries to
  // create the file again.
  spillErrno_ = spill_ ? 0 : err;
  // Only the descriptor is needed: the name goes at once, so an interrupted run leaves no
  // spill file behind.
  if (spill_) spill_->Unlink();
  return spill_.has_value();
}

bool ASVariableBuffer::Append(const void* bytes, std::int64_t count) {
  if (bytes == nullptr || count <= 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const std::int64_t room = kMemorySize - length_;
  if (room >= count) {
    std::memcpy(memory_.get() + length_, p, static_cast<std::size_t>(count));
    length_ += count;
    return true;
  }
  const std::int64_t toMemory = room > 0 ? room : 0;
  const std::int64_t toFile = count - toMemory;
  // The file part goes first, so that a failure leaves nothing stored beyond the length.
  if (!EnsureSpillFile()) return false;
  // Example: length 65000 and count 1000 give room 536, so 536 bytes go to memory and 464 to the
  // file at offset 65000 + 536 - 65536 = 0.
  const std::int64_t fileOffset = length_ + toMemory - kMemorySize;
  if (!spill_->WriteAt(fileOffset, p + toMemory, static_cast<std::size_t>(toFile))) {
    // Cuts the file back to the size the stored content had before this call.
    spill_->Truncate(std::max<std::int64_t>(0, length_ - kMemorySize));
    return false;
  }
  if (toMemory > 0) std::memcpy(memory_.get() + length_, p, static_cast<std::size_t>(toMemory));
  length_ += count;
  return true;
}

std::int64_t ASVariableBuffer::Read(void* destination, std::int64_t maximum) {
  if (destination == nullptr || maximum <= 0) return -1;
  if (cursor_ >= length_) return 0;
  const std::int64_t n = std::min(maximum, length_ - cursor_);
  auto* out = static_cast<std::uint8_t*>(destination);
  if (cursor_ < kMemorySize) {
    const std::int64_t inMemory = kMemorySize - cursor_;
    if (inMemory >= n) {
      std::memcpy(out, memory_.get() + cursor_, static_cast<std::size_t>(n));
      cursor_ += n;
      return n;
    }
    // Crossing from memory into the file: the file part starts at the file's beginning.
    if (!spill_) return -1;
    // Example: cursor 65530 and n 10 give 6 bytes from memory and 4 from file offset 0; the memory
    // part is copied only after the file read returns bytes.
    const std::int64_t fromFile = n - inMemory;
    const std::int64_t got = spill_->ReadAt(0, out + inMemory, static_cast<std::size_t>(fromFile));
    if (got < 0) return -1;
    if (got == 0) return 0;
    std::memcpy(out, memory_.get() + cursor_, static_cast<std::size_t>(inMemory));
    cursor_ += inMemory + got;
    return inMemory + got;
  }
  if (!spill_) return -1;
  const std::int64_t got = spill_->ReadAt(cursor_ - kMemorySize, out, static_cast<std::size_t>(n));
  if (got < 0) return -1;
  cursor_ += got;
  return got;
}

void ASVariableBuffer::SetReadPosition(std::int64_t position) {
  cursor_ = std::clamp<std::int64_t>(position, 0, length_);
}

void ASVariableBuffer::Reset() {
  length_ = 0;
  cursor_ = 0;
  if (spill_) spill_->Truncate(0);
}

std::optional<std::vector<std::uint8_t>> ASVariableBuffer::ReadAll() {
  // Sized to what lies between the cursor and the end. A read that returns 0 or -1 before the
  // vector is full gives none, with the cursor already past what earlier reads got.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(Remaining()));
  std::size_t done = 0;
  while (done < out.size()) {
    const std::int64_t n = Read(out.data() + done, static_cast<std::int64_t>(out.size() - done));
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return out;
}

std::optional<std::string> ASVariableBuffer::ReadAllText() {
  auto bytes = ReadAll();
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace orvane::io
