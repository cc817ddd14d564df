// A request whose key is made on a token: CreateKeyAndRequest through the token provider,
// against the vendor-like test module (default) or any module and reader given, and the share
// of the time that is ours beyond the card's own (the time inside the module's functions).
// The module is loaded behind a timing module of the benchmark's own (timed_pkcs11_module.cpp)
// that counts the time and the calls spent in it, so the program itself times nothing. Each
// generation runs twice: the module in the benchmark's process (where the card's time can be
// read) and in its host process (orvane-pkcs11-host, as the program runs it); what the host
// adds is the difference.
//   token_request_bench [--rounds N] [--module PATH --reader NAME --pin PIN] [--generation 1|2]
// Default: the test module of <build>/tests/p11vendor (built with the tests) with a token of its own in a temporary
// folder, 2012-256 and 2012-512. With --module the token must be initialised with that PIN; each
// round leaves a key pair on it.
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "csp/catalogue.h"
#include "keys/pkcs10.h"
#include "support/reference_system.h"
#include "text/text.h"
#include "token/carrier_providers.h"

using namespace orvane;

namespace {

class OneReader : public csp::CarrierPresence {
 public:
  explicit OneReader(std::u16string reader) : reader_(std::move(reader)) {}
  std::vector<std::u16string> PresentReaders() override { return {reader_}; }

 private:
  std::u16string reader_;
};

class FixedPin : public csp::PinPrompt {
 public:
  explicit FixedPin(std::string pin) : pin_(std::move(pin)) {}
  std::optional<std::string> AskPin(WindowHandle, const csp::PinRequest&) override { return pin_; }

 private:
  std::string pin_;
};

// The time spent inside the token's module, as the timing module in front of it counts it.
struct CardTime {
  double seconds = 0;
  long calls = 0;
};

struct LibraryCloser {
  void operator()(void* library) const { dlclose(library); }
};

// Reads the timing module's totals; it must already be loaded (by the token directory).
class CardClock {
 public:
  explicit CardClock(const std::string& timingModule)
      : library_(dlopen(timingModule.c_str(), RTLD_NOW | RTLD_NOLOAD)),
        totals_(library_ ? reinterpret_cast<void (*)(double*, long*)>(dlsym(library_.get(), "OrvaneTimedPkcs11Totals"))
                         : nullptr) {}
  bool Valid() const { return totals_ != nullptr; }
  CardTime Now() const {
    CardTime t;
    if (totals_ != nullptr) totals_(&t.seconds, &t.calls);
    return t;
  }

 private:
  std::unique_ptr<void, LibraryCloser> library_;
  void (*totals_)(double*, long*);
};

// One series of requests with the module run as `options` say.
struct Pass {
  int made = 0;
  double total = 0;
  double cardSeconds = 0;  // only when the module runs in this process
  long cardCalls = 0;
};

Pass RunPass(const std::string& timingModule, const platform::Pkcs11HostOptions& options, const std::string& dir,
             const std::string& reader, const std::string& pin, csp::GostGeneration generation,
             const request::AttributeList& subject, int rounds) {
  Pass pass;
  const auto slash = timingModule.rfind('/');
  auto tokens =
      std::make_shared<token::TokenDirectory>(platform::Pkcs11ModuleLoader(timingModule.substr(0, slash), options),
                                              std::vector<std::string>{timingModule.substr(slash + 1)});
  csp::ProviderRegistry registry;
  token::RegisterCarrierProviders(
      registry,
      {dir + "/data", std::make_shared<OneReader>(text::FromUtf8(reader)), std::make_shared<FixedPin>(pin), {}}, tokens,
      csp::PinKdfCost::Cheap());
  csp::providerCatalogue catalogue;
  csp::EnumerateGostProviders(&catalogue, registry);
  if (!tokens->Find(text::FromUtf8(reader))) {
    std::fprintf(stderr, "token_request_bench: no token with GOST mechanisms in \"%s\"\n", reader.c_str());
    return pass;
  }
  const CardClock card(timingModule);
  if (!options.outOfProcess && !card.Valid()) {
    std::fprintf(stderr, "token_request_bench: the timing module %s is not loaded\n", timingModule.c_str());
    return pass;
  }
  const CardTime before = card.Now();
  for (int i = 0; i < rounds; ++i) {
    keys::KeyRequestInputs in = test::SubscriberInputs(generation, subject, catalogue);
    char name[80];
    std::snprintf(name, sizeof name, "TVK-bench-%d-%d-%d-%ld", generation, options.outOfProcess ? 1 : 0, i,
                  static_cast<long>(::getpid()));
    in.containerPath = u"\\\\.\\" + text::FromUtf8(reader) + u"\\" + text::FromUtf8(name);
    const auto started = std::chrono::steady_clock::now();
    const auto result = keys::CreateKeyAndRequest(in, catalogue, registry);
    pass.total += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result) {
      std::fprintf(stderr, "request failed: 0x%08x\n", result.Error());
      break;
    }
    ++pass.made;
  }
  const CardTime after = card.Now();
  pass.cardSeconds = after.seconds - before.seconds;
  pass.cardCalls = after.calls - before.calls;
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  std::string module;
  std::string reader = "Bench Reader";
  std::string pin = "12345678";
  std::vector<csp::GostGeneration> generations = {csp::kGost2012_256, csp::kGost2012_512};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--module") module = argv[i + 1];
    if (a == "--reader") reader = argv[i + 1];
    if (a == "--pin") pin = argv[i + 1];
    if (a == "--generation") generations = {std::atoi(argv[i + 1])};
  }
  char templ[] = "/tmp/orvane-token-bench-XXXXXX";
  if (::mkdtemp(templ) == nullptr) return 1;
  const std::string dir = templ;
  std::string moduleDir;
  std::string moduleFile;
  if (module.empty()) {
    // The benchmark lives in <build>/bench, the test module in <build>/tests/p11vendor.
    moduleDir = (std::filesystem::absolute(argv[0]).parent_path().parent_path() / "tests" / "p11vendor").string();
    moduleFile = "librtpkcs11ecp.so";
    std::filesystem::create_directories(dir + "/p11");
    std::ofstream(dir + "/p11/config") << "slot=" << reader << "\nserial=BENCH001\nlabel=Bench\n";
    ::setenv("ORVANE_TEST_P11_VENDOR", (dir + "/p11").c_str(), 1);
    if (!std::filesystem::exists(moduleDir + "/" + moduleFile)) {
      std::fprintf(stderr, "token_request_bench: build the test module first (ninja orvane_test_p11_vendor_modules)\n");
      return 2;
    }
  } else {
    const auto slash = module.rfind('/');
    moduleDir = slash == std::string::npos ? std::string() : module.substr(0, slash);
    moduleFile = slash == std::string::npos ? module : module.substr(slash + 1);
  }

  // The module is loaded behind the timing module, which forwards every call to it.
  const std::string timingModule = ORVANE_TIMED_PKCS11;
  ::setenv("ORVANE_TIMED_PKCS11_MODULE", (moduleDir.empty() ? moduleFile : moduleDir + "/" + moduleFile).c_str(), 1);
  const auto subject = request::ParseAttributeList(
      std::u16string(u"2.5.4.3=\"Иванов Иван Иванович\",2.5.4.4=Иванов,2.5.4.42=Иван Иванович,2.5.4.6=RU,"
                     u"1.2.643.3.131.1.1=771234567890,1.2.643.100.3=12345678901"));
  std::printf("%s, reader \"%s\"\n", moduleFile.c_str(), reader.c_str());
  std::printf("%-12s %-11s %7s %12s %12s %12s %8s %10s\n", "algorithm", "module in", "rounds", "total, s", "card, s",
              "ours, s", "ours", "card calls");
  for (const csp::GostGeneration generation : generations) {
    // The module in this process (the card's time read from the timing module), then in its
    // host process (the same card time: what the host adds is ours).
    double cardPerRequest = 0;
    double inProcessPerRequest = 0;
    for (const bool outOfProcess : {false, true}) {
      platform::Pkcs11HostOptions options;
      options.outOfProcess = outOfProcess;
      const Pass pass = RunPass(timingModule, options, dir, reader, pin, generation, *subject, rounds);
      if (pass.made == 0) return 1;
      const double perRequest = pass.total / pass.made;
      if (!outOfProcess) {
        cardPerRequest = pass.cardSeconds / pass.made;
        inProcessPerRequest = perRequest;
      }
      const double ours = perRequest - cardPerRequest;
      std::printf("%-12s %-11s %7d %12.6f %12.6f %12.6f %7.1f%% %10ld\n",
                  generation == csp::kGost2012_512 ? "2012-512" : "2012-256", outOfProcess ? "its host" : "the program",
                  pass.made, perRequest, cardPerRequest, ours, perRequest > 0 ? 100.0 * ours / perRequest : 0.0,
                  pass.cardCalls / pass.made);
      if (outOfProcess)
        std::printf("%-12s host adds %.6f s a request (%.1f%% of the request in the program)\n", "",
                    perRequest - inProcessPerRequest,
                    inProcessPerRequest > 0 ? 100.0 * (perRequest - inProcessPerRequest) / inProcessPerRequest : 0.0);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
