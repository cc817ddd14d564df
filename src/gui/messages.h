// What the desktop wizard's own dialogs tell the user when something fails (the flows' and
// modules' messages come from their own headers): each text worded once, here. "%1" stands
// for what QString::arg puts in.
#pragma once

namespace orvane::gui {

// The PDF of a form was not written ("%1": the file).
inline constexpr char16_t kPdfNotSaved[] = u"Не удалось сохранить бланк в файл %1";
// The certificate viewer cannot read the certificate it was given.
inline constexpr char16_t kCertificateDataUnreadable[] = u"Не удается прочитать данные сертификата";
// The carrier PIN asked again after a wrong one ("%1": the try).
inline constexpr char16_t kWrongPinTry[] = u"\nНеверный PIN-код. Попытка %1.";

}  // namespace orvane::gui
