// Provider seams for the command line: the reader named on the command line counts as
// present (a software carrier needs no card) besides the cards in the PC/SC readers, and the
// carrier PIN comes from --pin or the terminal (without echo).
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csp/container_store.h"
#include "csp/messages.h"
#include "csp/provider.h"
#include "text/text.h"
#include "tool/terminal_prompt.h"

namespace orvane::tool {

// The named reader counts as present, as do the readers the base source reports.
class NamedReaderPresent : public csp::CarrierPresence {
 public:
  NamedReaderPresent(std::u16string reader, std::shared_ptr<csp::CarrierPresence> base)
      : reader_(std::move(reader)), base_(std::move(base)) {}
  std::vector<std::u16string> PresentReaders() override {
    std::vector<std::u16string> readers = base_ ? base_->PresentReaders() : std::vector<std::u16string>();
    if (std::find(readers.begin(), readers.end(), reader_) == readers.end()) readers.push_back(reader_);
    return readers;
  }
  std::optional<std::u16string> SelectedReader() override { return reader_; }

 private:
  std::u16string reader_;
  std::shared_ptr<csp::CarrierPresence> base_;
};

// The PIN of --pin, or asked on the terminal without echo.
class ToolPinPrompt : public csp::PinPrompt {
 public:
  explicit ToolPinPrompt(std::optional<std::string> pin) : pin_(std::move(pin)) {
    if (pin) csp::store::Wipe(*pin);  // what the move left in the argument
  }
  ~ToolPinPrompt() override {
    if (pin_) csp::store::Wipe(*pin_);
  }

  // One return of one object throughout, so that the answer is built where the caller keeps
  // it and no moved-from copy of the PIN is left behind.
  std::optional<std::string> AskPin(WindowHandle, const csp::PinRequest& request) override {
    std::optional<std::string> answer;
    if (pin_) {
      // The PIN of --pin is tried once: repeating a wrong one would only use up the carrier's
      // tries. A second request of one authentication says it was wrong; from then on no
      // context of this run gets it again.
      if (request.attempt > 1) refused_ = true;
      if (!refused_) answer = *pin_;
    } else if (!AskOnTerminal(Question(request), true, answer.emplace())) {
      answer.reset();
    }
    return answer;
  }

 private:
  static std::string Question(const csp::PinRequest& request) {
    std::string question;
    if (request.warning == csp::PinWarning::FewTriesLeft) question += text::ToUtf8(csp::kPinFewTriesLeft) + "\n";
    if (request.warning == csp::PinWarning::LastTry) question += text::ToUtf8(csp::kPinLastTry) + "\n";
    question += std::string(request.newCarrier ? "Новый" : "Введите") + " PIN-код носителя \"" +
                text::ToUtf8(request.readerName) + "\"";
    if (request.attempt > 1) question += " (попытка " + std::to_string(request.attempt) + ")";
    return question + ": ";
  }

  std::optional<std::string> pin_;
  bool refused_ = false;
};

}  // namespace orvane::tool
