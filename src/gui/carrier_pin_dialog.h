// The carrier PIN prompt of the desktop wizard: a modal dialog with the carrier's name, a
// masked edit and OK/Cancel. Asked from another thread, it is shown on the UI thread and the
// asking thread waits for the answer. The PIN leaves the dialog's edit as the dialog closes and
// is kept in UTF-8 only until it is taken; every other copy is overwritten.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "csp/provider.h"

class QLineEdit;

namespace orvane::gui {

class CCarrierPinDialog : public QDialog {
  Q_OBJECT
 public:
  // `carrier`: the carrier's model and serial as the device list shows them; empty when they
  // are not known, and the reader is named instead.
  CCarrierPinDialog(const csp::PinRequest& request, const QString& carrier = {}, QWidget* parent = nullptr);
  ~CCarrierPinDialog() override;

  // Hands the PIN accepted (UTF-8) into `pin`, assigned in place; the dialog keeps no copy.
  // Empty unless the dialog was accepted.
  void TakePin(std::string& pin);
  // Closing empties the edit, whatever the result.
  void done(int result) override;

  // The question shown for a request (the carrier's name in it).
  static QString PromptText(const csp::PinRequest& request, const QString& carrier = {});

 private:
  QLineEdit* edit_ = nullptr;
  std::string pin_;  // the PIN accepted, until taken
};

class QtPinPrompt : public csp::PinPrompt {
 public:
  // The model and serial of the carrier in a reader, none when unknown. Asked on the UI thread.
  using CarrierNames = std::function<std::optional<std::u16string>(const std::u16string& reader)>;

  std::optional<std::string> AskPin(WindowHandle owner, const csp::PinRequest& request) override;
  // Set on the UI thread once the main window knows the carriers.
  void SetCarrierNames(CarrierNames names) { names_ = std::move(names); }

 private:
  CarrierNames names_;  // read on the UI thread only
};

}  // namespace orvane::gui
