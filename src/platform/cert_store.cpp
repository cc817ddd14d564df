#include "platform/cert_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "crypto/object_text.h"
#include "crypto/sha1.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "text/text.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

std::uint32_t FromErrno(int e) {
  if (e == EACCES || e == EPERM || e == EROFS) return kErrorAccessDenied;
  if (e == ENOENT || e == ENOTDIR) return kErrorNotFound;
  return kErrorWriteFault;
}

// A certificate or property file of the store: a regular file no larger than a certificate
// may be (a FIFO or a device put in its place is not read).
std::optional<std::vector<std::uint8_t>> ReadFile(const fs::path& path) {
  const auto content = ReadRegularFile(path.string(), crypto::kMaxObjectSize);
  if (!content) return std::nullopt;
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
Result<Done, std::uint32_t> WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  int err = 0;
  if (ReplaceFile(path.string(), bytes, mode, &err)) return Done{};
  return Failure(FromErrno(err));
}

// Temporaries and property files older than this that no certificate goes with were left by a
// writer that was killed; younger ones may belong to a writer at work.
constexpr std::chrono::seconds kStaleAfter{60};

std::string PropertiesText(const KeyProvInfo& k) {
  std::ostringstream out;
  out << "container=" << text::ToUtf8(k.containerName) << "\n"
      << "provider=" << text::ToUtf8(k.providerName) << "\n"
      << "type=" << k.provType << "\n"
      << "flags=" << k.flags << "\n"
      << "keyspec=" << k.keySpec << "\n";
  return out.str();
}

std::optional<KeyProvInfo> ParseProperties(const std::string& textIn) {
  KeyProvInfo k;
  bool any = false;
  std::istringstream in(textIn);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    any = true;
    if (key == "container") k.containerName = text::FromUtf8(value);
    if (key == "provider") k.providerName = text::FromUtf8(value);
    if (key == "type") k.provType = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    if (key == "flags") k.flags = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    if (key == "keyspec") k.keySpec = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
  }
  if (!any) return std::nullopt;
  return k;
}

class FileStore final : public CertStore {
 public:
  // fileMode: of the files written (0600 in the user's own store, 0644 in the machine's).
  FileStore(fs::path dir, mode_t fileMode) : dir_(std::move(dir)), fileMode_(fileMode) {}

  bool Contains(const Sha1& t) override {
    std::error_code ec;
    return fs::is_regular_file(CertPath(t), ec);
  }

  CertificatePtr Find(const Sha1& t) override {
    const auto der = ReadFile(CertPath(t));
    // A file whose content does not match its name is not that certificate.
    if (!der || der->empty() || ThumbprintOf(*der) != t) return nullptr;
    auto cert = std::make_shared<CertificateContext>();
    cert->der = *der;
    if (const auto props = ReadFile(PropPath(t))) {
      cert->keyProvInfo = ParseProperties(std::string(props->begin(), props->end()));
    }
    return cert;
  }

  std::vector<CertificatePtr> List() override {
    std::vector<CertificatePtr> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() != 44 || !name.ends_with(".cer")) continue;
      Sha1 t{};
      bool ok = true;
      for (int i = 0; i < 20 && ok; ++i) {
        const std::string pair = name.substr(static_cast<std::size_t>(2 * i), 2);
        char* end = nullptr;
        t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::strtoul(pair.c_str(), &end, 16));
        ok = end == pair.c_str() + 2;
      }
      if (!ok) continue;
      if (auto cert = Find(t)) out.push_back(std::move(cert));
    }
    return out;
  }

  Result<Done, std::uint32_t> Add(const CertificateContext& certificate) override {
    if (certificate.der.empty()) return Failure(kErrorWriteFault);
    const Sha1 t = ThumbprintOf(certificate.der);
    const std::string der(certificate.der.begin(), certificate.der.end());
    std::error_code ec;
    if (!certificate.keyProvInfo) {
      auto written = WriteFile(CertPath(t), der, fileMode_);
      if (written) fs::remove(PropPath(t), ec);
      return written;
    }
    // The entry is the ".cer" file: its properties are written first, so that a certificate
    // never appears without the key it is bound to. A failure (or a kill) in between leaves a
    // ".prop" with no ".cer", which no listing shows and the next opening removes.
    const bool existed = Contains(t);
    const auto properties = WriteFile(PropPath(t), PropertiesText(*certificate.keyProvInfo), fileMode_);
    if (!properties) return properties;
    auto written = WriteFile(CertPath(t), der, fileMode_);
    if (!written && !existed) fs::remove(PropPath(t), ec);
    return written;
  }

  // Removes what killed writers left: temporaries, and properties without their certificate.
  void RemoveLeftovers() {
    RemoveStaleTemporaries(dir_.string(), kStaleAfter);
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (path.extension() != ".prop" || fs::exists(fs::path(path).replace_extension(".cer"), ec)) continue;
      const auto written = it->last_write_time(ec);
      if (!ec && now - written >= kStaleAfter) fs::remove(path, ec);
      ec.clear();
    }
  }

 private:
  fs::path CertPath(const Sha1& t) const { return dir_ / (HexThumbprint(t) + ".cer"); }
  fs::path PropPath(const Sha1& t) const { return dir_ / (HexThumbprint(t) + ".prop"); }
  fs::path dir_;
  mode_t fileMode_;
};

}  // namespace

Sha1 ThumbprintOf(const std::vector<std::uint8_t>& der) {
  return crypto::CPSha1::Of(der.data(), der.size());
}

std::string HexThumbprint(const Sha1& t) {
  return text::HexUpper(t.data(), t.size());
}

OpenedStore OpenFileStoreAt(const std::string& directory, bool existingOnly, StoreAccess access) {
  const bool personal = access == StoreAccess::OwnerOnly;
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) {
    if (existingOnly) return Failure(kErrorNotFound);
    int err = 0;
    if (!MakeDirectories(directory, personal ? 0700 : 0755, &err)) return Failure(FromErrno(err));
    ::chmod(directory.c_str(), personal ? 0700 : 0755);
  } else if (personal) {
    // A store made before by an older version, or by hand with a wider mode.
    ::chmod(directory.c_str(), 0700);
  }
  auto store = std::make_unique<FileStore>(directory, personal ? 0600 : 0644);
  if (::access(directory.c_str(), W_OK) == 0) store->RemoveLeftovers();
  return std::unique_ptr<CertStore>(std::move(store));
}

CertStoreOpener FileStores(std::string rootStoreDir, std::string myStoreDir) {
  return [rootStoreDir = std::move(rootStoreDir), myStoreDir = std::move(myStoreDir)](
             const std::string& name, StoreLocation location, bool existingOnly) -> OpenedStore {
    if (name == "ROOT" && location == StoreLocation::LocalMachine) return OpenFileStoreAt(rootStoreDir, existingOnly);
    if (name == "MY" && location == StoreLocation::CurrentUser) {
      return OpenFileStoreAt(myStoreDir, existingOnly, StoreAccess::OwnerOnly);
    }
    return Failure(kErrorNotFound);
  };
}

}  // namespace orvane::platform
