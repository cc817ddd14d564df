// One operation's session with a token: opened, logged in when the operation needs the
// user, and logged out and closed when the object goes, on every path. Small helpers read
// attributes and find objects; `ErrorOf` words a module's return value as the provider
// layer's error codes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "token/token_slots.h"
#include "types/result.h"
#include "types/types.h"

namespace orvane::token {

using orvane::Bytes;

class TokenSession {
 public:
  // Opens a session (read-write when asked); C_OpenSession's failure otherwise.
  static Result<std::unique_ptr<TokenSession>, ck::CK_RV> Open(const TokenSlot& token, bool readWrite);
  // Opens a session and logs the user in (Login); the first failure otherwise.
  static Result<std::unique_ptr<TokenSession>, ck::CK_RV> OpenLoggedIn(const TokenSlot& token, bool readWrite,
                                                                       const std::optional<std::string>& pin);
  ~TokenSession();
  TokenSession(const TokenSession&) = delete;
  TokenSession& operator=(const TokenSession&) = delete;

  // C_Login as the user: with the PIN, or with none on a protected authentication path (a
  // PIN pad). A token already logged in by this application counts as logged in, but only
  // our own login is undone at the end.
  ck::CK_RV Login(const std::optional<std::string>& pin);

  ck::CK_SESSION_HANDLE Handle() const { return session_; }
  const platform::Pkcs11Calls& F() const { return f_; }

  // Objects matching the template (at most `limit`).
  Result<std::vector<ck::CK_OBJECT_HANDLE>, ck::CK_RV> Find(std::vector<ck::CK_ATTRIBUTE> templ,
                                                            std::size_t limit = 256);
  // One attribute's value, or why the module does not give it (sensitive, absent; a value it
  // says is unavailable counts as sensitive, one of over 64 KiB as invalid).
  Result<Bytes, ck::CK_RV> Attribute(ck::CK_OBJECT_HANDLE object, ck::CK_ATTRIBUTE_TYPE type);

 private:
  explicit TokenSession(const platform::Pkcs11Calls& f) : f_(f) {}

  const platform::Pkcs11Calls& f_;
  ck::CK_SESSION_HANDLE session_ = 0;
  bool open_ = false;
  bool loggedIn_ = false;
};

// Attribute helpers for templates.
ck::CK_ATTRIBUTE BoolAttribute(ck::CK_ATTRIBUTE_TYPE type, const ck::CK_BBOOL& value);
ck::CK_ATTRIBUTE UlongAttribute(ck::CK_ATTRIBUTE_TYPE type, const ck::CK_ULONG& value);
ck::CK_ATTRIBUTE BytesAttribute(ck::CK_ATTRIBUTE_TYPE type, const Bytes& value);
ck::CK_ATTRIBUTE TextAttribute(ck::CK_ATTRIBUTE_TYPE type, const std::string& value);

// Return values that mean the token has gone (pulled out, or replaced).
bool MeansRemoved(ck::CK_RV rv);
// A module's failure as the provider layer's last error: removal, wrong PIN, blocked PIN,
// cancelled, a mechanism or parameter the token lacks, or an unexpected carrier error.
std::uint32_t ErrorOf(ck::CK_RV rv);

// ErrorOf, and for a module that failed its words as the last error's detail (naming the
// module and what happened).
std::uint32_t ModuleErrorOf(const TokenSlot& token, ck::CK_RV rv);

// The provider layer's error for an operation's failure: the module's own failure (with its
// words as the detail), the card gone whatever the module said, else ErrorOf.
std::uint32_t OperationErrorOf(const TokenSlot& token, ck::CK_RV rv);

// Whether the token has gone from its slot within about a second: a card pulled out during
// a command is seen late by the PC/SC service. For the failures that do not say why.
bool TokenGoneAfterSettling(const TokenSlot& token);

// Whether the token is still in its slot and is the same card (serial number).
bool TokenStillPresent(const TokenSlot& token, ck::CK_FLAGS* flags = nullptr);

// The container names on a token: the labels of its GOST key objects that can be seen
// without logging in (public keys, and private keys not marked private), each once.
std::vector<std::u16string> ContainerLabels(const TokenSlot& token);

}  // namespace orvane::token
