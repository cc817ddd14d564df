#include "token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvane::test::p11vendor {
namespace {

// Save, Erase and Load all use this prefix; "sizeof kObjectPrefix - 1" is its length without the
// terminator, which is 7.
constexpr char kObjectPrefix[] = "object-";

// Owns one POSIX descriptor, so every early return in Write closes the temporary file. Copying is
// deleted so that the descriptor is closed exactly once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }
  int Get() const { return fd_; }
  // The result of close() is returned because Write must not rename a file whose close failed. fd_
  // becomes -1 either way, so the destructor does nothing afterwards.
  bool Close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// Lower case, two digits per byte, high nibble first: {0x0A, 0xFF} becomes "0aff".
std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

// The inverse of Hex, and it accepts either case. An odd length or any non-hex character rejects
// the whole string; "" gives an empty vector.
std::optional<Bytes> Unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

// strtoul would accept a leading minus and wrap it, so a minus is refused up front. errno catches
// overflow and *end rejects trailing text, so "12x" fails.
std::optional<CK_ULONG> Number(const std::string& text, int base) {
  if (text.empty() || text[0] == '-') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, base);
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  return value;
}

// One malformed line rejects the whole object rather than loading part of it. If a key appears
// twice, the later line wins. An object without a CKA_CLASS of CK_ULONG size is refused.
std::optional<Object> Parse(CK_OBJECT_HANDLE handle, std::istream& in) {
  Object object;
  object.handle = handle;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::optional<Bytes> value = Unhex(line.substr(eq + 1));
    if (!value) return std::nullopt;
    const std::string key = line.substr(0, eq);
    if (key == "private_key") {
      object.privateKey = *value;
      continue;
    }
    // Attribute types are stored in hex, so a line starting "0=" holds CKA_CLASS.
    const std::optional<CK_ULONG> type = Number(key, 16);
    if (!type) return std::nullopt;
    object.attributes[*type] = *value;
  }
  if (!object.Number(CKA_CLASS)) return std::nullopt;
  return object;
}

}  // namespace

// The error_code overload makes a missing folder yield an empty list instead of throwing.
// Temporary files such as "object-1000.tmp" are skipped because "1000.tmp" does not parse as a
// number.
std::vector<Object> TokenStore::Load() const {
  std::vector<Object> objects;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kObjectPrefix)) continue;
    const std::optional<CK_ULONG> handle = Number(name.substr(sizeof kObjectPrefix - 1), 10);
    if (!handle || *handle == CK_INVALID_HANDLE) continue;
    std::ifstream in(entry.path());
    if (!in) continue;
    if (std::optional<Object> object = Parse(*handle, in)) objects.push_back(std::move(*object));
  }
  return objects;
}

bool TokenStore::Save(const Object& object) const {
  std::ostringstream out;
  // std::hex stays set on the stream for the rest of the function. The values are unaffected
  // because Hex returns strings. Map order writes the types in ascending order.
  for (const auto& [type, value] : object.attributes) out << std::hex << type << '=' << Hex(value) << '\n';
  if (!object.privateKey.empty()) out << "private_key=" << Hex(object.privateKey) << '\n';
  return Write(folder_ / (kObjectPrefix + std::to_string(object.handle)), out.str());
}

// filesystem::remove sets no error for a file that is already gone, so erasing the same handle
// twice still succeeds.
bool TokenStore::Erase(CK_OBJECT_HANDLE handle) const {
  std::error_code ec;
  std::filesystem::remove(folder_ / (kObjectPrefix + std::to_string(handle)), ec);
  return !ec;
}

// Only the first line is read. A missing file gives nullopt, and callers then fall back to their
// defaults.
std::optional<CK_ULONG> TokenStore::ReadNumber(const char* name) const {
  std::ifstream in(folder_ / name);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  return Number(text, 10);
}

bool TokenStore::WriteNumber(const char* name, CK_ULONG value) const {
  return Write(folder_ / name, std::to_string(value) + "\n");
}

// The folder is created and limited to its owner before any file is written, so the token folder
// exists on the first save.
bool TokenStore::Write(const std::filesystem::path& file, const std::string& content) const {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return false;
  // A failure here is ignored, because ec is overwritten by later calls before anything checks it.
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
  const std::filesystem::path temporary = file.string() + ".tmp";
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return false;
  if (::fchmod(fd.Get(), 0600) != 0) return false;  // a leftover temporary keeps its old mode
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.Get(), content.data() + written, content.size() - written);
    // A write interrupted by a signal is retried. Any other failure, or a write of zero bytes,
    // discards the temporary file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fd.Close();
      std::filesystem::remove(temporary, ec);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  // rename replaces the target in one step, so a reader sees either the old file or the complete
  // new one.
  if (!fd.Close() || ::rename(temporary.c_str(), file.c_str()) != 0) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace orvane::test::p11vendor
