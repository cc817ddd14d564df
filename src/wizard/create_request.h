// The create-request flow behind "Создать запрос": the application fetched with the access
// token, the refusals (EGAIS, another provider family, a carrier of another type unless the
// user goes on), the request-data dialog, a new container on the selected carrier with a key
// pair and the PKCS#10 request, the request form, its preview with sign-and-send and, when
// the request system issues at once, the wait for auto-enrolment and the get-certificate
// flow. Runs on the UI thread against the UI seams; the desktop and orvane-tool share it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "crypto/gost.h"
#include "keys/pkcs10.h"
#include "net/request_system.h"
#include "wizard/flow_services.h"

namespace orvane::wizard {

// The wording of a key-and-request failure: the biological-RNG hint for NTE_FAIL, the wrong
// PIN text, a blocked, removed or unsuitable carrier (named by `carrier`, with the key
// generation it cannot make), a cancelled PIN entry, otherwise "Не удалось создать запрос на
// сертификат, ошибка 0x%08x".
std::u16string CreateRequestErrorText(std::uint32_t error, const std::u16string& carrier = {},
                                      crypto::GostGeneration generation = crypto::kGostNone);

// The wording of an input the request cannot carry (an OID that is not one, a value outside
// its attribute's string type): which attribute or key usage, its value and what it may hold.
std::u16string RefusedInputText(const keys::RefusedInput& refused);

// The auto-enrolment wait: progress steps, checks on at most one worker, the limit. The
// clock is replaceable so tests need not wait 90 seconds.
struct AutoEnrollTiming {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds step{100};
  std::chrono::milliseconds checkEvery{5000};
  std::chrono::milliseconds limit{90000};
};

// Shows the progress window and checks "/a/check-autoenroll" every checkEvery for at most
// limit: the status that ended the wait (200 issued, 403 refused, ...), kAutoEnrollTimedOut when
// the time ran out, kAutoEnrollClosed when the user closed the window. The UI keeps running
// meanwhile; a check still running at the end is abandoned and its result ignored.
inline constexpr int kAutoEnrollTimedOut = -1;
inline constexpr int kAutoEnrollClosed = -2;
int WaitForAutoEnrollment(FlowUi& dialogs, WindowHandle owner, const net::RequestSystem& requestSystem,
                          const std::u16string& accessToken, const AutoEnrollTiming& timing = {});

class CreateRequestFlow {
 public:
  CreateRequestFlow(FlowServices services, AutoEnrollTiming timing = {}) : s_(services), timing_(std::move(timing)) {}

  // OnCreateRequest: true when the request was sent.
  bool Run(WindowHandle owner, WizardState& state, const WizardHooks& hooks);

  // The auto-enrolment announcement of the last sent request.
  bool AutoEnroll() const { return autoEnroll_; }

 private:
  bool GenerateKeyAndRequest(WindowHandle owner, WizardState& state, const WizardHooks& hooks);

  FlowServices s_;
  AutoEnrollTiming timing_;
  bool autoEnroll_ = false;
};

}  // namespace orvane::wizard
