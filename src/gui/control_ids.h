// The object names of the windows and their controls: for the dialogs of the templates, the
// numbers the templates give them (the same number names different controls in different
// dialogs), one namespace per window. The windows set them and the tests find controls by
// them; nothing else names a control.
#pragma once

namespace orvane::gui::ids {

// The confirming and cancelling buttons of every dialog that has them.
inline constexpr char kOk[] = "1";
inline constexpr char kCancel[] = "2";

namespace main_window {
inline constexpr char kDialog[] = "102";
inline constexpr char kCarrierGroup[] = "1001";
inline constexpr char kAccessToken[] = "1006";
inline constexpr char kCreateRequest[] = "1007";
inline constexpr char kGetCertificate[] = "1008";
inline constexpr char kProviders[] = "1009";
inline constexpr char kCarriers[] = "1010";
inline constexpr char kOperatorCertificate[] = "1015";
inline constexpr char kPrintCertificate[] = "1024";
// The carrier panel's lines are "carrierLine1" to "carrierLine5".
inline constexpr char kCarrierLinePrefix[] = "carrierLine";
inline constexpr char kPhone[] = "phoneLabel";
inline constexpr char kCertificate[] = "certificateLabel";
}  // namespace main_window

namespace splash {
inline constexpr char kDialog[] = "141";
}  // namespace splash

namespace request_data {
inline constexpr char kDialog[] = "129";
inline constexpr char kNumber[] = "1001";
inline constexpr char kSignatureType[] = "1002";
inline constexpr char kCarrier[] = "1003";
inline constexpr char kSubject[] = "1005";
inline constexpr char kExport[] = "1018";
inline constexpr char kProvider[] = "1020";
inline constexpr char kGost[] = "1021";
}  // namespace request_data

// The cell editor of a subject row.
namespace cell_popup {
inline constexpr char kDialog[] = "130";
inline constexpr char kCells[] = "2233";
}  // namespace cell_popup

namespace sms_code {
inline constexpr char kDialog[] = "131";
inline constexpr char kCode[] = "1006";
inline constexpr char kRequestAgain[] = "1007";
inline constexpr char kCountdownTimer[] = "countdownTimer";
}  // namespace sms_code

namespace document {
inline constexpr char kDialog[] = "132";
inline constexpr char kView[] = "1001";
inline constexpr char kSign[] = "1007";
inline constexpr char kPrint[] = "1008";
inline constexpr char kWriteToCarrier[] = "1015";
}  // namespace document

namespace finish {
inline constexpr char kDialog[] = "135";
inline constexpr char kInstall[] = "1007";
inline constexpr char kFinish[] = "1008";
}  // namespace finish

namespace document_alert {
inline constexpr char kDialog[] = "136";
inline constexpr char kReason[] = "1001";
}  // namespace document_alert

namespace operator_settings {
inline constexpr char kDialog[] = "137";
inline constexpr char kOwner[] = "1001";
inline constexpr char kValidity[] = "1002";
inline constexpr char kView[] = "1007";
inline constexpr char kClear[] = "1008";
inline constexpr char kApply[] = "1015";
inline constexpr char kClose[] = "1016";
inline constexpr char kSelect[] = "1017";
inline constexpr char kSaveSettings[] = "1022";
inline constexpr char kBlockCarrier[] = "1023";
}  // namespace operator_settings

namespace auto_enroll {
inline constexpr char kDialog[] = "138";
inline constexpr char kProgress[] = "1019";
}  // namespace auto_enroll

namespace diagnostics {
inline constexpr char kDialog[] = "139";
inline constexpr char kProgress[] = "1019";
}  // namespace diagnostics

namespace carrier_pin {
inline constexpr char kDialog[] = "pinDialog";
inline constexpr char kText[] = "pinText";
inline constexpr char kPin[] = "pinEdit";
}  // namespace carrier_pin

namespace containers {
inline constexpr char kDialog[] = "CContainersDlg";
inline constexpr char kTable[] = "containers";
inline constexpr char kRemove[] = "remove";
inline constexpr char kClose[] = "close";
}  // namespace containers

// The choice of a certificate of "MY" and the certificate viewer.
namespace select_certificate {
inline constexpr char kDialog[] = "selectCertificate";
inline constexpr char kList[] = "certificates";
}  // namespace select_certificate

namespace certificate_viewer {
inline constexpr char kDialog[] = "certificateViewer";
inline constexpr char kClose[] = "close";
inline constexpr char kGeneral[] = "general";
inline constexpr char kComposition[] = "composition";
inline constexpr char kFields[] = "fields";
inline constexpr char kFieldValue[] = "fieldValue";
}  // namespace certificate_viewer

}  // namespace orvane::gui::ids
