/*
 * Builds the Services composition root: each optional seam left null is replaced by this machine's
 * default, which is the PC/SC stack, card presence over that stack and the shared carrier
 * selection, in-memory settings, and a token directory over the machine's PKCS#11 modules. The
 * constructor then registers the carrier providers with the presence and PIN prompt just chosen.
 */
#include "app/services.h"

#include "carriers/pkcs11_probe.h"
#include "config/version.h"
#include "csp/software_provider.h"
#include "token/carrier_providers.h"

namespace orvane::app {

// Members initialise in declaration order, which lets presence use pcsc and carrierSelection, and
// tokens use pkcs11, because those are declared earlier in Services.
Services::Services(config::DeploymentConfig deploymentIn, FrontEndSeams seams)
    : deployment(std::move(deploymentIn)),
      ui(*seams.ui),
      pcsc(seams.pcsc ? seams.pcsc : std::shared_ptr<platform::PcscApi>(platform::CreatePcscLiteApi())),
      carrierSelection(std::make_shared<CarrierSelection>()),
      presence(seams.presence ? std::move(seams.presence)
                              : std::make_shared<PcscCarrierPresence>(pcsc, carrierSelection)),
      pinPrompt(std::move(seams.pinPrompt)),
      settings(seams.settings ? std::move(seams.settings) : std::make_shared<platform::MemorySettingsStore>()),
      stores(platform::FileStores(deployment.rootStoreDir, deployment.myStoreDir)),
      requestSystem(deployment),
      loginPeer(net::LoginPeerFrom(deployment)),
      forms(render::FormContacts{deployment.caAddress, deployment.caPhone}),
      driverDownloads(carriers::DriverDownloadsFrom(deployment)),
      tokens(seams.tokens ? std::move(seams.tokens)
                          : std::make_shared<token::TokenDirectory>(
                                pkcs11, token::MachineModules(pkcs11.Options(), carriers::TokenModuleFiles()))),
      year(op::LocalYear) {
  // Runs in the body, after every member exists, because the providers take the registry,
  // presence, pinPrompt and tokens.
  token::RegisterCarrierProviders(
      registry, csp::SoftwareProviderEnvironment{deployment.dataDir, presence, pinPrompt, config::kProgramVersion},
      tokens);
}

int Services::FillCatalogue() {
  // Clearing first means entries from an earlier call do not remain beside the new ones.
  catalogue.clear();
  return csp::EnumerateGostProviders(&catalogue, registry);
}

op::RightsCheckPeers Services::RightsPeers() {
  // The peers hold pointers to requestSystem and registry, so they are valid only while this
  // Services lives.
  return op::RightsCheckPeers{&requestSystem, &registry, loginPeer, year};
}

std::unique_ptr<Services> BuildServices(config::DeploymentConfig deployment, FrontEndSeams seams) {
  return std::make_unique<Services>(std::move(deployment), std::move(seams));
}

}  // namespace orvane::app
