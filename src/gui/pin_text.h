// The secrets typed into the wizard's dialogs (the carrier PIN, the SMS code): taken out of
// their line edits and overwritten where they lie once they have been handed on.
#pragma once

#include <QByteArray>
#include <QString>
#include <string_view>

class QLineEdit;

namespace orvane::gui {

// Overwrites the text's whole buffer, the room around the text included (what editing removed
// from either end stays there), then empties it. A buffer still shared with another string is
// copied for this one first, and only that copy can be overwritten: take the text out of where
// it was shared before wiping it.
void WipeText(QString& text);
void WipeText(QByteArray& bytes);

// Takes the text out of a line edit that holds a secret: the edit is left empty (its undo
// history with it) and the text returned is the only holder of the edit's buffer, so that
// wiping it overwrites what the edit held.
QString TakeSecret(QLineEdit& edit);

// The text's UTF-16 code units, read in place (a conversion would leave a copy behind).
inline std::u16string_view Utf16View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace orvane::gui
