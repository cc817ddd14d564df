/*
 * Builds the user-facing explanations, as UTF-16, for a carrier-folder file that could not be
 * written or a carrier record that could not be used. Cause chooses the wording by errno. For the
 * refusal errnos, RefusedCause walks up the path to the nearest existing part and checks its kind
 * and owner. Every path is shown through Quoted, which cuts and escapes it. The text comes from
 * messages.h constants, and several messages point the user to the paths.data_dir setting.
 */
#include "csp/storage_fault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "csp/messages.h"
#include "text/text.h"

namespace orvane::csp::software {
namespace {

// The setting named in the advice to change the data folder.
constexpr char kSetting[] = "paths.data_dir";

// The nearest part of path that exists (path itself, or a folder above it), with its status.
std::string NearestExisting(const std::string& path, struct stat& st) {
  std::filesystem::path p(path);
  for (;;) {
    if (::stat(p.c_str(), &st) == 0) return p.string();
    // The walk stops at a path that has no parent or is its own parent, such as "/". For "/a/b/c"
    // where only "/a" exists, stat fails on c and b and succeeds on "/a".
    if (!p.has_parent_path() || p.parent_path() == p) return p.string();
    p = p.parent_path();
  }
}

// A path as the message shows it: escaped, and cut after 160 bytes (a reader's name can be
// any length).
std::string Quoted(const std::string& path) {
  // After the 160-byte cut, trailing UTF-8 continuation bytes (10xxxxxx) are dropped, then one
  // lead byte (11xxxxxx), so a character split by the cut is removed whole. For example, a
  // two-byte character starting at byte 159 loses its lead byte.
  constexpr std::size_t kShown = 160;
  std::string shown = path.substr(0, kShown);
  if (path.size() > kShown) {
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    shown += "…";
  }
  return "«" + text::ShowableUtf8(shown) + "»";
}

// What stands in the way when writing was refused (EACCES, EPERM, ENOTDIR, EEXIST).
std::string RefusedCause(const std::string& folder) {
  struct stat st {};
  const std::string existing = NearestExisting(folder, st);
  // If the nearest existing part is not a directory, a file stands where a folder is needed.
  if (!S_ISDIR(st.st_mode)) {
    return Quoted(existing) + kStorageFileInPlace + kSetting + ".";
  }
  // A directory owned by another user gets different advice from the user's own read-only folder.
  if (st.st_uid != ::geteuid()) {
    return kStorageFolder + Quoted(existing) + kStorageForeignFolder + kSetting + kStorageForeignFolderAdvice;
  }
  return kStorageFolder + Quoted(existing) + kStorageReadOnlyFolder + kSetting + ".";
}

// Unlisted errnos fall back to the strerror text followed by a full stop.
std::string Cause(const std::string& folder, int err) {
  switch (err) {
    case ENOSPC:
      return kStorageDiskFull;
    case EDQUOT:
      return kStorageQuotaExceeded;
    case EROFS:
      return kStorageReadOnlyDisk + std::string(kSetting) + kStorageReadOnlyDiskAdvice;
    case EACCES:
    case EPERM:
    case ENOTDIR:
    case EEXIST:
      return RefusedCause(folder);
    case ENAMETOOLONG:
      return kStorageNameTooLong;
    case ENOENT:
      return kStorageNoFolder + std::string(kSetting) + ".";
    default:
      return std::string(std::strerror(err)) + ".";
  }
}

}  // namespace

// The message is the not-written prefix, the quoted folder, a colon, then the cause.
std::u16string StorageFaultText(const std::string& folder, int err) {
  return text::FromUtf8(kStorageNotWritten + Quoted(folder) + ": " + Cause(folder, err));
}

// readErr 0 means damaged, a negative value means not a regular file, and a positive value is an
// errno shown with its strerror text.
std::u16string DamagedCarrierText(const std::string& file, int readErr) {
  const std::string folder = std::filesystem::path(file).parent_path().string();
  std::string what = kCarrierRecordDamaged;
  if (readErr < 0) what = kCarrierRecordNotRegular;
  if (readErr > 0) what = kCarrierRecordUnreadable + std::string(std::strerror(readErr)) + ")";
  return text::FromUtf8(kCarrierRecord + Quoted(file) + " " + what + kCarrierRecordAdvice + Quoted(folder) +
                        kCarrierRecordRemoval);
}

}  // namespace orvane::csp::software
