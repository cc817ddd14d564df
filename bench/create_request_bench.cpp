// From "Данные верны" to the request preview shown: key pair, PKCS#10 request, form
// rendering, against the reference request system on loopback with the software provider.
// Prints the time per run and our share outside key generation, the PIN key derivation
// (and sealing) and libxslt.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "csp/catalogue.h"
#include "csp/software_provider.h"
#include "server.h"
#include "support/scripted_ui.h"
#include "support/timed_provider.h"
#include "support/tls_test_server.h"
#include "text/text.h"
#include "wizard/create_request.h"
#include "wizard/document_preview.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

// Reports a single reader whose name matches carrier.reader below, so the software provider treats
// the carrier as inserted.
class Present : public csp::CarrierPresence {
 public:
  std::vector<std::u16string> PresentReaders() override { return {u"Bench Reader"}; }
};

class FixedPin : public csp::PinPrompt {
 public:
  // Answers every PIN request with the same PIN, so no round waits for input.
  std::optional<std::string> AskPin(WindowHandle, const csp::PinRequest&) override { return std::string("1234"); }
};

class NoCodes : public wizard::SmsCodeSource {
 public:
  std::optional<std::u16string> SmsCode(WindowHandle, const std::u16string&, const std::u16string&) override {
    // Gives no SMS code to any request.
    return std::nullopt;
  }
};

// Times the stretch between the confirmed data dialog and the preview, then leaves the
// preview without sending.
class TimingDialogs : public wizard::FlowUi {
 public:
  // Initialises the model as the dialog would, stamps the moment the data is confirmed, and
  // returns true so the flow goes on to key generation.
  bool RunRequestProperties(WindowHandle, request::RequestPropertiesModel& model) override {
    model.Initialise();
    confirmed = Clock::now();
    return true;
  }
  bool RunDocumentPreview(WindowHandle, const std::u16string&, wizard::DocumentPreview&) override {
    // Stamps the moment the preview appears and returns false, so the request is never sent.
    shown = Clock::now();
    return false;
  }
  int RunFinish(WindowHandle) override { return wizard::kFinishDone; }
  std::unique_ptr<wizard::ProgressWindow> OpenAutoEnrollProgress(WindowHandle) override { return nullptr; }
  // Overwritten in every round and read right after that round's flow.
  Clock::time_point confirmed, shown;
};

}  // namespace

int main(int argc, char** argv) {
  // Rounds come from the first argument; zero, negative or non-numeric values become 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  test::TempDir dir;
  // The seed's token BENCH is the access token each round puts into the state.
  std::ofstream(dir.Path() + "/seed.ini") << "[application.bench]\ntoken = BENCH\nrequest_id = 1\n"
                                             "subject = 2.5.4.3=\"Иванов Иван Иванович\",2.5.4.6=RU,2.5.4.7=Москва,"
                                             "1.2.643.3.131.1.1=771234567890,1.2.643.100.3=12345678901\n"
                                             "eku = 1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4\ngeneration = gost2012-256\n";
  refsys::Server server;
  refsys::ServerOptions options;
  options.stateDir = dir.Path() + "/state";
  options.seedFile = dir.Path() + "/seed.ini";
  std::string error;
  if (!server.Start(options, error)) {
    std::fprintf(stderr, "reference request system: %s\n", error.c_str());
    return 1;
  }
  // The server serves on its own thread until Stop, after which the thread is joined.
  std::thread serving([&] { server.Run(); });

  test::ScriptedUi ui;
  csp::ProviderRegistry registry;
  csp::RegisterSoftwareProviders(registry,
                                 {dir.Path() + "/data", std::make_shared<Present>(), std::make_shared<FixedPin>(), {}});
  // Key generation, the PIN key derivation (and sealing) and signing are measured by timing
  // the providers' calls.
  const auto provider = std::make_shared<test::ProviderStageTimes>();
  // Every provider call is timed into the shared stage times, which each round resets before its
  // flow runs.
  test::TimeProviderCalls(registry, provider);
  csp::providerCatalogue catalogue;
  csp::EnumerateGostProviders(&catalogue, registry);
  // Connects over loopback to the server's port and trusts its test CA file.
  net::RequestSystem requestSystem("127.0.0.1", static_cast<std::uint16_t>(server.Port()), nullptr, server.TlsCaFile());
  const render::FormRenderer forms({"Москва", "8 800 000-00-00"});
  TimingDialogs dialogs;
  NoCodes codes;
  carriers::tokenInfo carrier;
  carrier.reader = u"Bench Reader";
  carrier.model = u"Rutoken ECP";
  carrier.serial = u"0000000001";
  carrier.type = CarrierType::RutokenEcp;

  std::vector<double> totals, ours;
  for (int i = 0; i < rounds; ++i) {
    wizard::WizardState state;
    state.accessToken = u"BENCH";
    state.carrier = std::make_shared<const carriers::tokenInfo>(carrier);
    *provider = {};
    wizard::CreateRequestFlow flow({ui, dialogs, requestSystem, registry, catalogue, forms, codes});
    flow.Run(nullptr, state, {});
    // A round without a request blob ends the loop and prints the UI's last message, if any.
    if (!state.requestBlob) {
      std::fprintf(stderr, "no request: %s\n", ui.messages.empty() ? "" : ui.messages.back().Utf8().c_str());
      break;
    }
    const double total = std::chrono::duration<double>(dialogs.shown - dialogs.confirmed).count();
    // libxslt's part of the form, measured on the same request.
    render::RenderTimings render;
    const auto der = state.requestBlob->ReadAll();
    // A second rendering outside the timed stretch, used only to get libxslt's share of a form for
    // this request.
    forms.RenderRequestHtml(ui, nullptr, *der, &render);
    const double excluded = provider->keyGeneration + provider->protection + provider->signing + render.transform;
    if (getenv("BENCH_DETAIL"))
      std::fprintf(stderr, "total %.2f keygen %.2f prot %.2f sign %.2f xslt %.2f dec %.2f doc %.2f out %.2f\n",
                   total * 1000, provider->keyGeneration * 1000, provider->protection * 1000, provider->signing * 1000,
                   render.transform * 1000, render.decoding * 1000, render.document * 1000, render.output * 1000);
    totals.push_back(total);
    // Floored at zero because the transform time comes from a separate rendering and can exceed
    // what remains of the total.
    ours.push_back(std::max(0.0, total - excluded));
  }
  server.Stop();
  serving.join();
  // Happens only when the very first round produced no request.
  if (totals.empty()) return 1;
  std::sort(totals.begin(), totals.end());
  std::sort(ours.begin(), ours.end());
  // Each median is the upper middle element, for example index 10 of 20 sorted runs; the two lists
  // are sorted separately, so both medians may come from different runs.
  const double total = totals[totals.size() / 2], own = ours[ours.size() / 2];
  std::printf("data confirmed -> preview shown: median %.1f ms over %zu runs\n", total * 1000, totals.size());
  std::printf("our share outside key generation, PIN key derivation and libxslt: %.2f ms (%.1f %%, goal < 10 %%)\n",
              own * 1000, 100.0 * own / total);
  return 0;
}
