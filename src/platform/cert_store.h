// Certificate stores: the machine's trusted roots ("ROOT") and the current user's personal
// certificates ("MY"). On Linux a store is a directory of DER files named by their SHA-1
// thumbprint ("<40 hex>.cer") with an optional property sidecar ("<40 hex>.prop") holding the
// key-provider information. The machine store lives where only administrators may write;
// a write refused by the file system reports access denied, as on the platform it replaces.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "types/certificate.h"
#include "types/result.h"

namespace orvane::platform {

// The platform's last-error values the callers word.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNotFound = 2;
inline constexpr std::uint32_t kErrorWriteFault = 29;

enum class StoreLocation { LocalMachine, CurrentUser };

using Sha1 = std::array<std::uint8_t, 20>;

class CertStore {
 public:
  virtual ~CertStore() = default;
  virtual bool Contains(const Sha1& thumbprint) = 0;
  // The certificate with the thumbprint and its properties, or none.
  virtual CertificatePtr Find(const Sha1& thumbprint) = 0;
  virtual std::vector<CertificatePtr> List() = 0;
  // Adds (replacing a copy of the same certificate) with its key-provider property, if any.
  // Fails with the platform's error (kErrorAccessDenied when the store may not be written).
  virtual Result<Done, std::uint32_t> Add(const CertificateContext& certificate) = 0;
};

// A store opened, or the platform's error (kErrorNotFound, kErrorAccessDenied, ...).
using OpenedStore = Result<std::unique_ptr<CertStore>, std::uint32_t>;

// Opens "ROOT" or "MY" of a location. existingOnly: fail when the store does not exist
// (otherwise it is created).
using CertStoreOpener = std::function<OpenedStore(const std::string& name, StoreLocation location, bool existingOnly)>;

// The file stores in the given folders: the machine's "ROOT" and the user's "MY" (the
// deployment's paths.root_store and paths.my_store).
CertStoreOpener FileStores(std::string rootStoreDir, std::string myStoreDir);
// Who may read a store: everyone (the machine's roots: folder 0755, files 0644) or its owner
// alone (the user's certificates, whose properties name the key containers: 0700 and 0600).
enum class StoreAccess { Everyone, OwnerOnly };

// A file store in an explicit directory. Opening it for writing removes what writers killed
// half-way left behind.
OpenedStore OpenFileStoreAt(const std::string& directory, bool existingOnly,
                            StoreAccess access = StoreAccess::Everyone);

Sha1 ThumbprintOf(const std::vector<std::uint8_t>& der);
std::string HexThumbprint(const Sha1& thumbprint);

}  // namespace orvane::platform
