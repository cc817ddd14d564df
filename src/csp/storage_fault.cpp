#include "csp/storage_fault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "text/text.h"

namespace orvane::csp::software {
namespace {

constexpr char kSetting[] = "paths.data_dir";

// The nearest part of path that exists (path itself, or a folder above it), with its status.
std::string NearestExisting(const std::string& path, struct stat& st) {
  std::filesystem::path p(path);
  for (;;) {
    if (::stat(p.c_str(), &st) == 0) return p.string();
    if (!p.has_parent_path() || p.parent_path() == p) return p.string();
    p = p.parent_path();
  }
}

// A path as the message shows it: escaped, and cut after 160 bytes (a reader's name can be
// any length).
std::string Quoted(const std::string& path) {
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
  if (!S_ISDIR(st.st_mode)) {
    return Quoted(existing) +
           " — файл, а не папка. Переименуйте или удалите его либо укажите другую папку в параметре " + kSetting + ".";
  }
  if (st.st_uid != ::geteuid()) {
    return "папка " + Quoted(existing) + " принадлежит другому пользователю. Укажите свою папку в параметре " +
           kSetting + " или попросите администратора передать эту папку вам.";
  }
  return "папка " + Quoted(existing) + " доступна только для чтения. Разрешите запись в неё или укажите " +
         "другую папку в параметре " + kSetting + ".";
}

std::string Cause(const std::string& folder, int err) {
  switch (err) {
    case ENOSPC:
      return "на диске нет свободного места. Освободите место на диске и повторите.";
    case EDQUOT:
      return "исчерпана дисковая квота пользователя. Освободите место и повторите.";
    case EROFS:
      return "диск доступен только для чтения. Укажите в параметре " + std::string(kSetting) +
             " папку на диске, доступном для записи.";
    case EACCES:
    case EPERM:
    case ENOTDIR:
    case EEXIST:
      return RefusedCause(folder);
    case ENAMETOOLONG:
      return "имя считывателя или контейнера слишком длинное для файловой системы. Выберите другой носитель.";
    case ENOENT:
      return "папку нельзя создать. Укажите существующую папку в параметре " + std::string(kSetting) + ".";
    default:
      return std::string(std::strerror(err)) + ".";
  }
}

}  // namespace

std::u16string StorageFaultText(const std::string& folder, int err) {
  return text::FromUtf8("Не удалось записать файлы ключевого носителя в папку " + Quoted(folder) + ": " +
                        Cause(folder, err));
}

std::u16string DamagedCarrierText(const std::string& file, int readErr) {
  const std::string folder = std::filesystem::path(file).parent_path().string();
  std::string what = "повреждён";
  if (readErr < 0) what = "не является обычным файлом";
  if (readErr > 0) what = "не читается (" + std::string(std::strerror(readErr)) + ")";
  return text::FromUtf8("Файл PIN-кода ключевого носителя " + Quoted(file) + " " + what +
                        ": PIN-код проверить нельзя, ключи этого носителя недоступны. Восстановите файл из " +
                        "резервной копии; если копии нет, удалите папку " + Quoted(folder) +
                        " — её ключи будут потеряны, а носитель при следующем запросе будет создан заново.");
}

}  // namespace orvane::csp::software
