// The persistent state of one token of the vendor test module, in a folder of its own:
// "pin_tries" (remaining user PIN tries), "next_handle" (the next object handle) and one file
// "object-<handle>" per token object. Every file is written with mode 0600 through a
// temporary file and a rename, so a reader never sees half an object.
//
// An object file holds one line per attribute, "<type hex>=<value hex>", and for a private
// key a line "private_key=<PKCS#8 hex>".
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "object.h"

namespace orvane::test::p11vendor {

class TokenStore {
 public:
  TokenStore() = default;
  explicit TokenStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& Folder() const { return folder_; }

  std::optional<CK_ULONG> Tries() const { return ReadNumber("pin_tries"); }
  bool SetTries(CK_ULONG tries) const { return WriteNumber("pin_tries", tries); }
  std::optional<CK_ULONG> NextHandle() const { return ReadNumber("next_handle"); }
  bool SetNextHandle(CK_OBJECT_HANDLE handle) const { return WriteNumber("next_handle", handle); }

  // Every readable object file; files that do not parse are skipped.
  std::vector<Object> Load() const;
  bool Save(const Object& object) const;
  bool Erase(CK_OBJECT_HANDLE handle) const;

 private:
  std::optional<CK_ULONG> ReadNumber(const char* name) const;
  bool WriteNumber(const char* name, CK_ULONG value) const;
  bool Write(const std::filesystem::path& file, const std::string& content) const;

  std::filesystem::path folder_;
};

}  // namespace orvane::test::p11vendor
