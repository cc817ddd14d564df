// The carrier's containers as the user sees them (orvane-tool containers and the wizard's
// containers window): one row per container with its name, the application number and the
// date read from a name this program made, whether a certificate is bound to its key (kept on
// the carrier, or in "Личные" naming the container) and whether the pair is half-made; the
// confirmation that names what is about to be removed; and the words for the carrier-full
// and module failures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/cert_store.h"
#include "token/token_containers.h"

namespace orvane::wizard {

struct ContainerRow {
  std::u16string name;
  std::u16string application;  // the application number of a "TVK-" name, else empty
  std::u16string made;         // "ДД.ММ.20ГГ ЧЧ:ММ" of a "TVK-" standard name, else empty
  bool certificateOnCarrier = false;
  bool certificateInStore = false;  // in "Личные", bound to this container
  bool privateKey = false;
  bool publicKey = false;

  // "ключевая пара", "только закрытый ключ (пара не завершена)", ...
  std::u16string StateText() const;
  // "на носителе", "в хранилище \"Личные\"", "на носителе и в \"Личные\"", "нет"
  std::u16string CertificateText() const;
};

// The application number and the date of a standard container name
// (TVK-<request>-<ord>-<yymmdd>-<hhmm>-...); none for any other name.
struct NameParts {
  std::u16string application;
  std::u16string made;
};
std::optional<NameParts> ReadContainerName(const std::u16string& name);

// The rows of a listing; `personal` is "Личные" (none: not looked at).
std::vector<ContainerRow> ContainerRows(const std::vector<token::TokenContainer>& containers,
                                        platform::CertStore* personal);

// "Удалить с ключевого носителя контейнеры:\n<name>\n...\nКлючи будут удалены безвозвратно..."
std::u16string RemovalQuestion(const std::vector<std::u16string>& names);

// The message for a failed listing or removal (the provider layer's error).
std::u16string ContainersErrorText(std::uint32_t error);

// The carrier-full message of a request that could not make its key pair.
std::u16string CarrierFullText(const std::u16string& carrier);

}  // namespace orvane::wizard
