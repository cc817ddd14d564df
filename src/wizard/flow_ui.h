// The dialogs the flows open, as a seam: the desktop implements them with Qt dialogs driving
// the core models, orvane-tool with terminal answers, tests with scripted doubles. Every
// dialog is modal except the auto-enrolment progress window.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "request/request_properties.h"
#include "types/types.h"

namespace orvane::wizard {

class DocumentPreview;

// The auto-enrolment wait: a window without a title bar and with a progress bar,
// open while the object lives.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  // One step further (the bar visibly advances about ten times a second).
  virtual void Advance() = 0;
  // Lets the user interface run (paint, other windows) for about the given time.
  virtual void Pump(std::chrono::milliseconds time) = 0;
  // Whether the user closed the window (Esc, the window manager's close): the wait ends.
  virtual bool Closed() const { return false; }
};

// Where the SMS code sent for an application comes from (the SMS-code dialog with its
// re-request button, a terminal prompt, the reference system's outbox). None: the user gave
// up.
class SmsCodeSource {
 public:
  virtual ~SmsCodeSource() = default;
  virtual std::optional<std::u16string> SmsCode(WindowHandle owner, const std::u16string& accessToken,
                                                const std::u16string& requestId) = 0;
};

// Results of the finish dialog (135), which offers to install the written certificate.
inline constexpr int kFinishInstall = 6;  // "Установить сертификат"
inline constexpr int kFinishDone = 7;     // "Завершить процедуру"
inline constexpr int kFinishCancel = 2;   // Esc or the close box

class FlowUi {
 public:
  virtual ~FlowUi() = default;
  // The application's data for the user to check; Initialise is the dialog's to
  // call. True for "Данные верны".
  virtual bool RunRequestProperties(WindowHandle owner, request::RequestPropertiesModel& model) = 0;
  // The form preview over the HTML file, driven by the preview; true when it ended
  // with OK.
  virtual bool RunDocumentPreview(WindowHandle owner, const std::u16string& htmlPath, DocumentPreview& preview) = 0;
  // The finish dialog (135) after the certificate was written: kFinishInstall, kFinishDone or
  // kFinishCancel.
  virtual int RunFinish(WindowHandle owner) = 0;
  // The auto-enrolment wait, centred over the owner.
  virtual std::unique_ptr<ProgressWindow> OpenAutoEnrollProgress(WindowHandle owner) = 0;
  // The carrier's containers for the user to see and remove (the desktop's window); front
  // ends without one leave it to orvane-tool containers.
  virtual void RunCarrierContainers(WindowHandle owner, const std::u16string& reader) {
    (void)owner;
    (void)reader;
  }
};

}  // namespace orvane::wizard
