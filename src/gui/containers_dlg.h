// CContainersDlg ("Контейнеры носителя"): the key containers on a carrier — name, application
// number, date, keys, certificate — with the removal of the ones the user ticks, after a
// confirmation that names them. Opened from the main window (the carrier list's menu,
// Ctrl+Shift+K) and from the carrier-full message. The listing and the removal are
// token::CarrierAdmin's; the rows and texts wizard/carrier_containers'.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "csp/provider.h"
#include "platform/cert_store.h"
#include "platform/wizard_ui.h"
#include "token/carrier_admin.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace orvane::gui {

class CContainersDlg : public QDialog {
  Q_OBJECT
 public:
  struct Services {
    WizardUi* ui = nullptr;
    std::shared_ptr<token::TokenDirectory> tokens;
    std::shared_ptr<csp::PinPrompt> pinPrompt;
    platform::CertStoreOpener stores;
  };
  CContainersDlg(Services services, std::u16string reader, QWidget* parent = nullptr);

  // Lists the containers (the carrier's PIN is asked); false when that failed, after the
  // message was shown.
  bool Load();
  // The names of the ticked containers.
  std::vector<std::u16string> Ticked() const;
  // Ticks the row of a container (tests).
  void Tick(int row, bool ticked);
  // Asks, names them, removes the ticked containers and lists again.
  void RemoveTicked();

 private:
  void Fill(const std::vector<token::TokenContainer>& containers);

  Services services_;
  std::u16string reader_;
  token::CarrierAdmin admin_;
  std::vector<token::TokenContainer> listed_;
  QLabel* caption_ = nullptr;
  QTableWidget* table_ = nullptr;
  QPushButton* remove_ = nullptr;
};

// Opens the dialog over `owner` for the carrier in `reader`, when the listing succeeds.
void RunContainersDialog(CContainersDlg::Services services, const std::u16string& reader, QWidget* owner);

}  // namespace orvane::gui
