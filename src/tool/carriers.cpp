// orvane-tool carriers [--watch]: the PC/SC readers with their cards and identified
// carriers, one block of "key: value" lines per reader. With --watch the reader monitor runs
// and every change it reports is printed with its preferred reader, followed by the list.
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "carriers/identify.h"
#include "carriers/monitor.h"
#include "carriers/pkcs11_probe.h"
#include "carriers/scard_list.h"
#include "config/deployment_config.h"
#include "platform/pcsc_api.h"
#include "text/text.h"
#include "token/hidden_certificates.h"
#include "tool/commands.h"
#include "tool/messages.h"

namespace orvane::tool {
namespace {

using carriers::SCardList;

// Set by the signal handler (which can reach nothing else) to end --watch.
std::atomic<bool> interrupted{false};

// Only stores the flag: the watch loop checks it at least every 200 ms, so the command ends within
// about one wait after SIGINT or SIGTERM.
void OnSignal(int) {
  interrupted.store(true);
}

// An absent text prints as an empty value, so every carrier block keeps its "model:", "label:" and
// "serial:" keys even when the carrier gives none.
std::string Utf8(const std::optional<std::u16string>& s) {
  return s ? text::ToUtf8(*s) : std::string();
}

// A list with no items, whether not built or empty, prints one comment line instead of blocks.
// Each reader block ends with a blank line. Callers hold readerLock, because the monitor rebuilds
// this same list from its own thread.
void PrintList(const SCardList& list) {
  if (!list.Items() || list.Items()->empty()) {
    std::puts("# readers: none");
    return;
  }
  for (const auto& item : *list.Items()) {
    std::printf("reader: %s\n", text::ToUtf8(text::ShowableText(item->reader)).c_str());
    std::printf("present: %s\n", item->cardPresent ? "yes" : "no");
    // Only the first atrLength bytes of the ATR buffer are shown, as upper-case hex separated by
    // spaces.
    std::printf("atr: %s\n", text::HexUpper(item->atr.data(), item->atrLength, " ").c_str());
    if (item->carrier) {
      const auto& t = *item->carrier;
      std::printf("display: %s\n", text::ToUtf8(text::ShowableText(t.display)).c_str());
      std::printf("model: %s\n", Utf8(t.model).c_str());
      std::printf("label: %s\n", Utf8(t.label).c_str());
      std::printf("serial: %s\n", Utf8(t.serial).c_str());
      std::printf("free: %d\n", t.freeMemory);
      std::printf("total: %d\n", t.totalMemory);
      std::printf("type: %d\n", CarrierTypeNumber(t.type));
    }
    std::puts("");
  }
}

// An offer is skipped when its type has no prompt text or no download URL, so only types with both
// print a "driver:" and "download:" pair.
void PrintDriverOffers(const std::vector<CarrierType>& offers, const carriers::DriverDownloads& downloads) {
  for (const CarrierType type : offers) {
    const auto question = carriers::DriverPromptText(type);
    const auto url = carriers::DriverDownloadUrl(type, downloads);
    if (!question || !url) continue;
    std::printf("driver: %s\n", text::ToUtf8(text::ShowableText(*question)).c_str());
    std::printf("download: %s\n\n", url->c_str());
  }
}

// Cards whose module hides certificates written on them.
void PrintHiddenCertificates(token::TokenDirectory& tokens) {
  // Surveys every module of the directory's list, not only those behind the readers printed above.
  // Only slots that report hidden certificates print a warning line.
  for (const auto& module : tokens.Survey()) {
    for (const auto& slot : module.slotList) {
      if (slot.hiddenCertificates.empty()) continue;
      std::printf("%s: %s\n", kWarningCaption,
                  token::HiddenCertificatesWarning(module.file, slot.description, slot.hiddenCertificates).c_str());
    }
  }
}

}  // namespace

int RunCarriers(const std::vector<std::string>& args, ToolEnv& env) {
  // "--watch" is the only argument accepted, and repeating it changes nothing. Any other argument
  // prints the usage and returns 2.
  bool watch = false;
  for (const auto& a : args) {
    if (a == "--watch") {
      watch = true;
    } else {
      std::fputs("Использование: orvane-tool carriers [--watch]\n", stderr);
      return 2;
    }
  }
  const auto program = env.Services();
  platform::PcscApi* const pcsc = program->pcsc.get();
  carriers::CarrierServices services;
  services.pcsc = pcsc;
  services.pkcs11 = &program->pkcs11;
  services.downloads = program->driverDownloads;
  SCardList list(services);

  // Guards `list`: the monitor gets it as hooks.lock, and every print of the list below takes it
  // too.
  std::mutex readerLock;
  {
    // The context lives only in this block. When it cannot be opened, the command fails with 1
    // without --watch; with --watch it goes on with the list unbuilt and leaves later changes to
    // the monitor.
    platform::ScopedPcscContext context(*pcsc, platform::pcsc::kScopeUser);
    if (!context) {
      std::fprintf(stderr, kCarrierServiceUnavailable, platform::PcscResultName(context.Result()).c_str());
      if (!watch) return 1;
    } else {
      std::lock_guard lock(readerLock);
      list.Rebuild(context.get());
    }
  }
  {
    std::lock_guard lock(readerLock);
    PrintList(list);
    // The driver offers gathered by the rebuild are printed once, after the first list.
    PrintDriverOffers(list.TakeDriverOffers(), services.downloads);
  }
  // Hidden certificates are reported once, at start; changes seen with --watch do not repeat the
  // warning.
  PrintHiddenCertificates(*program->tokens);
  std::fflush(stdout);
  if (!watch) return 0;

  // Changes reach this thread through a queue, as they reach the wizard's UI thread.
  std::mutex queueMutex;
  std::condition_variable queued;
  std::deque<carriers::SCardChange> changes;
  carriers::ReaderMonitor::Hooks hooks;
  // The monitor rebuilds this same list under readerLock. hooks.changed runs on the monitor's
  // thread, so it only queues the change and wakes this thread, which does all the printing.
  hooks.lock = &readerLock;
  hooks.list = [&list] { return &list; };
  hooks.changed = [&](carriers::SCardChange change) {
    {
      std::lock_guard lock(queueMutex);
      changes.push_back(std::move(change));
    }
    queued.notify_one();
  };
  carriers::ReaderMonitor monitor(hooks);
  // The handlers are in place before the monitor starts, so SIGINT or SIGTERM sets the flag and
  // ends the loop instead of the default ending of the process.
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  monitor.Start();
  while (!interrupted.load()) {
    std::optional<carriers::SCardChange> change;
    {
      std::unique_lock lock(queueMutex);
      // The timeout lets the loop see `interrupted` even when no change arrives. The change is
      // taken out under queueMutex and printed after the lock is released, so hooks.changed never
      // waits on output.
      queued.wait_for(lock, std::chrono::milliseconds(200), [&] { return !changes.empty(); });
      if (changes.empty()) continue;
      change = std::move(changes.front());
      changes.pop_front();
    }
    // A change without a reader prints "-".
    std::printf("change: %s\n", change->reader ? text::ToUtf8(text::ShowableText(*change->reader)).c_str() : "-");
    std::puts("");
    {
      std::lock_guard lock(readerLock);
      PrintList(list);
    }
    // These offers come with the change itself, not from the list.
    PrintDriverOffers(change->driverOffers, services.downloads);
    std::fflush(stdout);
  }
  // Stops the monitor before the locals its hooks capture by reference (list, readerLock, the
  // queue) go out of scope.
  monitor.Stop();
  return 0;
}

}  // namespace orvane::tool
