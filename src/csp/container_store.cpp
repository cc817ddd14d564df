/*
 * Keeps key containers and per-carrier PIN data as small text files under dataDir/containers, with
 * one folder per reader name and one .key file per container. Each file starts with a magic line
 * followed by "key value" lines, with binary values in Base64, and ReadFields parses that form for
 * every record kind. New containers and carrier records are written exclusively, so nothing
 * already there is overwritten, while container updates and the wrong-PIN count replace their
 * files. The wrong-PIN count lives in pin.tries, beside a pin.lock file that LockWrongPins takes.
 */
#include "csp/container_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/file_read.h"
#include "platform/file_write.h"
#include "text/text.h"

namespace orvane::csp::store {
namespace {

// Each magic must be exactly the first line; a file with any other first line is refused by its
// loader.
constexpr char kContainerMagic[] = "orvane-key-container 1";
constexpr char kCarrierMagicV1[] = "orvane-carrier 1";  // PBKDF2 only
constexpr char kCarrierMagic[] = "orvane-carrier 2";    // names its key-derivation function
constexpr char kWrongPinsMagic[] = "orvane-pin-tries 1";
constexpr char kWrongPinsFile[] = "pin.tries";
constexpr char kWrongPinsLock[] = "pin.lock";
constexpr char kContainerSuffix[] = ".key";
constexpr char kCarrierFile[] = "carrier.pin";

// Readable, file-system-safe names: letters, digits, "-", "_" and "." (not leading) stay,
// everything else becomes %XX of its UTF-8 bytes.
std::string EncodeName(const std::u16string& name) {
  // Keeping "." away from the first byte means no encoded name is "." or "..". Example: u"my key"
  // becomes "my%20key".
  return text::PercentEncode(text::ToUtf8(name), [](unsigned char c, std::size_t i) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           (c == '.' && i != 0);
  });
}

std::optional<std::u16string> DecodeName(const std::string& encoded) {
  std::string utf8;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      utf8.push_back(encoded[i]);
      continue;
    }
    // A "%" needs two characters after it; "ab%4" gives none, and ListContainers skips such a
    // file.
    if (i + 2 >= encoded.size()) return std::nullopt;
    unsigned value = 0;
    // The two characters are read as hex, so "%41" adds the byte 0x41.
    if (std::sscanf(encoded.substr(i + 1, 2).c_str(), "%2X", &value) != 1) return std::nullopt;
    utf8.push_back(static_cast<char>(value));
    i += 2;
  }
  return text::FromUtf8(utf8);
}

std::string B64(const Bytes& b) {
  return text::Base64Encode(b.data(), b.size());
}

// Invalid Base64 becomes empty bytes, which the loaders then catch through their size checks and
// name comparison.
Bytes UnB64(const std::string& s) {
  auto d = text::Base64Decode(std::string_view(s));
  return d ? *d : Bytes();
}

// The folders are the user's alone, the data folder above them included when it is made
// here, whatever the umask.
bool EnsureDir(const std::string& path, int* err) {
  if (!platform::MakeDirectories(path, 0700, err)) return false;
  ::chmod(path.c_str(), 0700);
  return true;
}

bool WriteReplace(const std::string& path, const std::string& content, int* err) {
  return platform::ReplaceFile(path, content, 0600, err);
}

// Fails (existed = true) when path is already there.
bool WriteExclusive(const std::string& path, const std::string& content, bool& existed, int* err) {
  return platform::CreateNewFile(path, content, 0600, existed, err);
}

// The store's files are read only as regular files of bounded size: a FIFO or a device put
// in a container's or the carrier record's place is refused, never waited on or read without
// end.
constexpr std::uint64_t kMaxStoreFile = std::uint64_t{4} << 20;

std::optional<std::map<std::string, std::string>> ReadFields(const std::string& path, const char* magic,
                                                             std::string* magicSeen = nullptr,
                                                             const char* olderMagic = nullptr) {
  const auto content = platform::ReadRegularFile(path, kMaxStoreFile);
  if (!content) return std::nullopt;
  std::istringstream in(*content);
  std::string line;
  // The first line must be the current magic or, when one is given, the older one; magicSeen
  // reports which of the two it was.
  if (!std::getline(in, line) || (line != magic && (olderMagic == nullptr || line != olderMagic))) return std::nullopt;
  if (magicSeen != nullptr) *magicSeen = line;
  std::map<std::string, std::string> fields;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto sp = line.find(' ');
    // Values may hold spaces, since only the first space splits the line; a non-empty line without
    // a space refuses the whole file, and a repeated key keeps its last value.
    if (sp == std::string::npos) return std::nullopt;
    fields[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return fields;
}

bool ParseU32(const std::string& s, std::uint32_t& out) {
  // Allowing at most ten digits keeps the sum within 64 bits until the range check: "4294967296"
  // has ten digits and is refused there. "" and "-1" are refused, and leading zeros are accepted.
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

std::string Serialize(const ContainerRecord& r) {
  std::ostringstream out;
  out << kContainerMagic << "\n";
  const std::string reader = text::ToUtf8(r.reader);
  const std::string name = text::ToUtf8(r.name);
  // Reader and name go through UTF-8 and Base64, so spaces and line breaks in them cannot break
  // the line format.
  out << "reader " << B64(Bytes(reader.begin(), reader.end())) << "\n";
  out << "name " << B64(Bytes(name.begin(), name.end())) << "\n";
  out << "type " << r.type << "\n";
  // Key fields are written only when there is a key; LoadContainer sets hasKey from the presence
  // of key-spec.
  if (r.hasKey) {
    out << "key-spec " << r.keySpec << "\n";
    out << "key-algorithm " << r.algorithm << "\n";
    out << "key-exportable " << (r.exportable ? 1 : 0) << "\n";
    out << "key-public " << B64(r.publicKey) << "\n";
    out << "key-salt " << B64(r.keySalt) << "\n";
    out << "key-nonce " << B64(r.nonce) << "\n";
    out << "key-sealed " << B64(r.sealed) << "\n";
  }
  if (r.certificate) out << "certificate " << B64(*r.certificate) << "\n";
  return out.str();
}

}  // namespace

ContainerStore::ContainerStore(std::string dataDir) : root_(dataDir + "/containers") {}

std::string ContainerStore::CarrierDir(const std::u16string& reader) const {
  return root_ + "/" + EncodeName(reader);
}

std::string ContainerStore::ContainerFile(const std::u16string& reader, const std::u16string& name) const {
  return CarrierDir(reader) + "/" + EncodeName(name) + kContainerSuffix;
}

bool ContainerStore::ContainerExists(const std::u16string& reader, const std::u16string& name) const {
  std::error_code ec;
  return std::filesystem::exists(ContainerFile(reader, name), ec);
}

bool ContainerStore::NameStorable(const std::u16string& reader, const std::u16string& name, int* err) const {
  const std::string dir = CarrierDir(reader);
  const std::string file = ContainerFile(reader, name);
  // These are the lengths of the encoded reader folder name and of the encoded container file
  // name, each checked against NAME_MAX, with the whole path checked against PATH_MAX.
  const std::size_t dirName = dir.size() - root_.size() - 1;
  const std::size_t fileName = file.size() - dir.size() - 1;
  if (dirName > NAME_MAX || fileName > NAME_MAX || file.size() >= PATH_MAX) {
    if (err != nullptr) *err = ENAMETOOLONG;
    return false;
  }
  return true;
}

std::vector<std::u16string> ContainerStore::ListContainers(const std::u16string& reader) const {
  std::vector<std::u16string> names;
  std::error_code ec;
  // A missing or unreadable carrier folder ends the walk with whatever was listed so far, possibly
  // nothing.
  for (std::filesystem::directory_iterator it(CarrierDir(reader), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // A file named only ".key" has an empty name and is skipped, as are files with other endings.
    if (file.size() <= std::strlen(kContainerSuffix) || !file.ends_with(kContainerSuffix)) continue;
    auto name = DecodeName(file.substr(0, file.size() - std::strlen(kContainerSuffix)));
    if (name) names.push_back(*name);
  }
  // Sorted by UTF-16 code units.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<ContainerRecord> ContainerStore::LoadContainer(const std::u16string& reader,
                                                             const std::u16string& name) const {
  auto fields = ReadFields(ContainerFile(reader, name), kContainerMagic);
  if (!fields) return std::nullopt;
  auto& f = *fields;
  ContainerRecord r;
  const Bytes readerBytes = UnB64(f["reader"]);
  const Bytes nameBytes = UnB64(f["name"]);
  r.reader = text::FromUtf8(std::string(readerBytes.begin(), readerBytes.end()));
  r.name = text::FromUtf8(std::string(nameBytes.begin(), nameBytes.end()));
  // The names stored inside the file must match the ones asked for, so a file moved under another
  // name is refused.
  if (r.reader != reader || r.name != name) return std::nullopt;
  if (!ParseU32(f["type"], r.type)) return std::nullopt;
  // Missing fields read as empty strings through operator[]; the checks below reject empty key
  // material.
  if (f.count("key-spec")) {
    r.hasKey = true;
    if (!ParseU32(f["key-spec"], r.keySpec)) return std::nullopt;
    r.algorithm = f["key-algorithm"];
    r.exportable = f["key-exportable"] == "1";
    r.publicKey = UnB64(f["key-public"]);
    r.keySalt = UnB64(f["key-salt"]);
    r.nonce = UnB64(f["key-nonce"]);
    r.sealed = UnB64(f["key-sealed"]);
    // Example: a 12-byte nonce with a 17-byte sealed value passes; an 11-byte nonce or a 16-byte
    // sealed value fails.
    if (r.publicKey.empty() || r.keySalt.empty() || r.nonce.size() != 12 || r.sealed.size() <= 16) return std::nullopt;
  }
  if (f.count("certificate")) r.certificate = UnB64(f["certificate"]);
  return r;
}

bool ContainerStore::CreateContainer(const ContainerRecord& record, bool& existed, int* err) const {
  // existed is reset so that a failure while making the folders does not report an existing file.
  existed = false;
  if (!EnsureDir(root_, err) || !EnsureDir(CarrierDir(record.reader), err)) return false;
  return WriteExclusive(ContainerFile(record.reader, record.name), Serialize(record), existed, err);
}

bool ContainerStore::SaveContainer(const ContainerRecord& record, int* err) const {
  // Makes no folders, unlike CreateContainer, and replaces whatever file is there.
  return WriteReplace(ContainerFile(record.reader, record.name), Serialize(record), err);
}

std::string ContainerStore::CarrierFile(const std::u16string& reader) const {
  return CarrierDir(reader) + "/" + kCarrierFile;
}

ContainerStore::CarrierRead ContainerStore::ReadCarrier(const std::u16string& reader) const {
  CarrierRead read;
  const std::string file = CarrierFile(reader);
  const auto content = platform::ReadRegularFile(file, kMaxStoreFile);
  if (!content) {
    using Kind = platform::FileReadError::Kind;
    const auto& e = content.Error();
    // A missing file leaves read as initialised, which is the new-carrier case.
    if (e.kind == Kind::NotFound) return read;  // a new carrier
    read.state = e.kind == Kind::TooLarge ? CarrierRead::State::Damaged : CarrierRead::State::Unreadable;
    // A path that exists but is not a regular file reports -1 instead of an errno.
    read.err = e.kind == Kind::NotRegular ? -1 : e.err;
    return read;
  }
  // The file is parsed through LoadCarrier, which reads it again; a parse failure marks the
  // carrier Damaged.
  read.record = LoadCarrier(reader);
  read.state = read.record ? CarrierRead::State::Loaded : CarrierRead::State::Damaged;
  return read;
}

std::optional<CarrierRecord> ContainerStore::LoadCarrier(const std::u16string& reader) const {
  std::string magic;
  auto fields = ReadFields(CarrierFile(reader), kCarrierMagic, &magic, kCarrierMagicV1);
  if (!fields) return std::nullopt;
  auto& f = *fields;
  CarrierRecord r;
  r.pinSalt = UnB64(f["pin-salt"]);
  r.verifier = UnB64(f["pin-verifier"]);
  if (r.pinSalt.empty() || r.verifier.size() != 32) return std::nullopt;
  // Version 1 files carry no pin-kdf line and always mean PBKDF2; version 2 files must name the
  // function.
  const std::string kdf = magic == kCarrierMagicV1 ? "pbkdf2-sha256" : f["pin-kdf"];
  if (kdf == "pbkdf2-sha256") {
    r.kdf = PinKdf::Pbkdf2;
    // Zero iterations are refused along with unparsable ones.
    if (!ParseU32(f["pin-iterations"], r.iterations) || r.iterations == 0) return std::nullopt;
    return r;
  }
  if (kdf == "scrypt") {
    r.kdf = PinKdf::Scrypt;
    std::uint32_t n = 0;
    if (!ParseU32(f["pin-scrypt-n"], n) || !ParseU32(f["pin-scrypt-r"], r.scryptR) ||
        !ParseU32(f["pin-scrypt-p"], r.scryptP)) {
      return std::nullopt;
    }
    r.scryptN = n;
    // Parameters that parse but fail ScryptParametersValid refuse the record; an unknown function
    // name falls through to none.
    if (!ScryptParametersValid(r.scryptN, r.scryptR, r.scryptP)) return std::nullopt;
    return r;
  }
  return std::nullopt;
}

bool ContainerStore::CreateCarrier(const std::u16string& reader, const CarrierRecord& record, bool& existed,
                                   int* err) const {
  existed = false;
  if (!EnsureDir(root_, err) || !EnsureDir(CarrierDir(reader), err)) return false;
  std::ostringstream out;
  // Records are always written in version 2 form with a pin-kdf line, so version 1 files are only
  // ever read.
  out << kCarrierMagic << "\n"
      << "pin-salt " << B64(record.pinSalt) << "\n";
  if (record.kdf == PinKdf::Pbkdf2) {
    out << "pin-kdf pbkdf2-sha256\n"
        << "pin-iterations " << record.iterations << "\n";
  } else {
    out << "pin-kdf scrypt\n"
        << "pin-scrypt-n " << record.scryptN << "\n"
        << "pin-scrypt-r " << record.scryptR << "\n"
        << "pin-scrypt-p " << record.scryptP << "\n";
  }
  out << "pin-verifier " << B64(record.verifier) << "\n";
  return WriteExclusive(CarrierFile(reader), out.str(), existed, err);
}

int ContainerStore::LoadWrongPins(const std::u16string& reader, int blockedAt) const {
  const std::string path = CarrierDir(reader) + "/" + kWrongPinsFile;
  std::error_code ec;
  // Only a file known to be missing means no wrong PINs; when the existence check itself fails,
  // the read below decides.
  if (!std::filesystem::exists(path, ec) && !ec) return 0;
  auto fields = ReadFields(path, kWrongPinsMagic);
  std::uint32_t count = 0;
  // A damaged or unreadable count file counts as blocked, and a stored count is clamped: blockedAt
  // 3 with a stored 7 gives 3.
  if (!fields || !ParseU32((*fields)["wrong"], count)) return blockedAt;
  return count > static_cast<std::uint32_t>(blockedAt) ? blockedAt : static_cast<int>(count);
}

std::optional<platform::FileLock> ContainerStore::LockWrongPins(const std::u16string& reader) const {
  return platform::FileLock::Acquire(CarrierDir(reader) + "/" + kWrongPinsLock);
}

bool ContainerStore::SaveWrongPins(const std::u16string& reader, int count) const {
  const std::string path = CarrierDir(reader) + "/" + kWrongPinsFile;
  // A count of zero or less removes the file; removing a file that is not there leaves ec clear,
  // so that also succeeds.
  if (count <= 0) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return !ec;
  }
  std::ostringstream out;
  out << kWrongPinsMagic << "\n"
      << "wrong " << count << "\n";
  // The error code is not passed on; callers get only success or failure.
  return WriteReplace(path, out.str(), nullptr);
}

}  // namespace orvane::csp::store
