/*
 * Acquire checks the acquisition flags and the GOST engine, then either returns a context with no
 * container or hands a parsed container path to CreateContainer or OpenContainer. Both helpers
 * pick a carrier (reader) from the environment's present readers and attach a
 * store::ContainerRecord to the SoftwareContext. A new container is attached as pending, while an
 * opened one is loaded from the store. RegisterSoftwareProviders makes one shared Environment copy
 * and registers one SoftwareProvider per type over it. Every failure goes through Fail with an
 * error code, and a storage failure also sets a detail text.
 */
#include "csp/software_provider.h"

#include <algorithm>

#include "csp/software_context.h"
#include "csp/storage_fault.h"
#include "text/text.h"

namespace orvane::csp {
namespace software {

std::unique_ptr<CryptContext> SoftwareProvider::Acquire(const std::optional<std::u16string>& container,
                                                        std::uint32_t flags) {
  // Any bit outside these three is refused with NTE_BAD_FLAGS before anything else is checked. For
  // example, CRYPT_SILENT alone passes.
  constexpr std::uint32_t kKnown = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_SILENT;
  if ((flags & ~kKnown) != 0) return Fail(NTE_BAD_FLAGS);
  const bool verify = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
  const bool create = (flags & CRYPT_NEWKEYSET) != 0;
  if (verify && create) return Fail(NTE_BAD_FLAGS);
  // An empty container string counts as no name, the same as an absent one.
  const bool named = container && !container->empty();
  // Only the PROV_RSA_FULL random source can be acquired when the GOST engine is unavailable.
  if (!gost::EnsureEngine() && type_ != PROV_RSA_FULL) return Fail(NTE_FAIL);

  // shared_from_this requires that this provider already be owned by a shared_ptr, as
  // RegisterSoftwareProviders arranges with make_shared.
  auto context = std::make_unique<SoftwareContext>(shared_from_this(), flags);
  if (!named) {
    // CRYPT_NEWKEYSET without a name leaves nothing to create.
    if (create) return Fail(NTE_BAD_KEYSET);
    return context;
  }
  if (type_ == PROV_RSA_FULL) return Fail(NTE_BAD_KEYSET);  // random source only

  const auto loc = ParseContainerPath(*container);
  // An unparsable path is reported as a bad key set, not as bad flags.
  if (!loc) return Fail(NTE_BAD_KEYSET);
  return create ? CreateContainer(std::move(context), *loc) : OpenContainer(std::move(context), *loc);
}

// The carrier is chosen in this order: an explicit reader, which must be present; otherwise the
// selected reader, which must be among the present ones; otherwise the only present reader.
std::unique_ptr<CryptContext> SoftwareProvider::CreateContainer(std::unique_ptr<SoftwareContext> context,
                                                                const ContainerLocation& location) {
  std::u16string reader;
  if (location.reader) {
    reader = *location.reader;
    if (!Env().ReaderPresent(reader)) return Fail(SCARD_E_NO_SMARTCARD);
  } else {
    // A bare name goes on the carrier the user selected; with nothing selected, only a
    // single present carrier is unambiguous.
    const auto readers = Env().PresentReaders();
    const auto selected = Env().presence ? Env().presence->SelectedReader() : std::nullopt;
    if (selected) {
      if (std::find(readers.begin(), readers.end(), *selected) == readers.end()) return Fail(SCARD_E_NO_SMARTCARD);
      reader = *selected;
    } else {
      if (readers.size() != 1) return Fail(SCARD_E_NO_SMARTCARD);
      reader = readers.front();
    }
  }
  store::ContainerRecord record;
  record.reader = reader;
  record.name = location.name;
  record.type = type_;
  // The exact name already on the carrier gives NTE_EXISTS; no case-insensitive check is made
  // here.
  if (Env().store.ContainerExists(reader, record.name)) return Fail(NTE_EXISTS);
  // NameStorable writes the errno into err, and StorageFaultText turns it into the user-facing
  // detail.
  if (int err = 0; !Env().store.NameStorable(reader, record.name, &err)) {
    SetLastErrorDetail(StorageFaultText(Env().store.CarrierDir(reader), err));
    return Fail(kErrorStorage);
  }
  // The record is attached as pending, unlike the loaded record OpenContainer attaches.
  context->AttachContainer(std::move(record), /*pending=*/true);
  return context;
}

// Only the explicit reader is tried, and only if present; otherwise every present reader is tried
// in order, and the first that holds the name wins.
std::unique_ptr<CryptContext> SoftwareProvider::OpenContainer(std::unique_ptr<SoftwareContext> context,
                                                              const ContainerLocation& location) {
  std::vector<std::u16string> candidates;
  if (location.reader) {
    if (Env().ReaderPresent(*location.reader)) candidates.push_back(*location.reader);
  } else {
    candidates = Env().PresentReaders();
  }
  // Container names are matched regardless of letter case, as carriers store them.
  for (const auto& reader : candidates) {
    std::optional<std::u16string> name;
    if (Env().store.ContainerExists(reader, location.name)) {
      name = location.name;
    } else {
      // If several stored names differ from the requested one only in case, the last one listed is
      // kept.
      for (const auto& stored : Env().store.ListContainers(reader)) {
        if (text::EqualsIgnoreCase(stored, location.name)) name = stored;
      }
    }
    if (!name) continue;
    auto record = Env().store.LoadContainer(reader, *name);
    // A container that is found but cannot be loaded ends the search at once; later readers are
    // not tried.
    if (!record) return Fail(NTE_BAD_KEYSET);
    context->AttachContainer(std::move(*record));
    return context;
  }
  return Fail(NTE_BAD_KEYSET);
}

}  // namespace software

void RegisterSoftwareProviders(ProviderRegistry& registry, const SoftwareProviderEnvironment& environment,
                               PinKdfCost cost) {
  // The seven providers share one immutable copy of the environment.
  const auto shared = std::make_shared<const software::Environment>(environment);
  for (std::uint32_t type : {kProvCryptoPro2001, kProvCryptoPro2012_256, kProvCryptoPro2012_512, kProvVipnet2001,
                             kProvVipnet2012_256, kProvVipnet2012_512, PROV_RSA_FULL}) {
    registry.Register(std::make_shared<software::SoftwareProvider>(type, shared, cost));
  }
}

}  // namespace orvane::csp
