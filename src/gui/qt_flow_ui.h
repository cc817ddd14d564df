// The flows' dialogs on Qt: request data (129), form preview (132), finish (135) and the
// auto-enrolment progress window (138).
#pragma once

#include <functional>

#include "wizard/flow_ui.h"

namespace orvane::gui {

class QtFlowUi : public wizard::FlowUi {
 public:
  bool RunRequestProperties(WindowHandle owner, request::RequestPropertiesModel& model) override;
  bool RunDocumentPreview(WindowHandle owner, const std::u16string& htmlPath,
                          wizard::DocumentPreview& preview) override;
  int RunFinish(WindowHandle owner) override;
  std::unique_ptr<wizard::ProgressWindow> OpenAutoEnrollProgress(WindowHandle owner) override;
  void RunCarrierContainers(WindowHandle owner, const std::u16string& reader) override {
    if (containers) containers(owner, reader);
  }
  // Opens the containers window (set up where the program's services are at hand).
  std::function<void(WindowHandle owner, const std::u16string& reader)> containers;
};

}  // namespace orvane::gui
