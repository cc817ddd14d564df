#include "gui/pin_text.h"

#include <openssl/crypto.h>

#include <QLineEdit>

namespace orvane::gui {
namespace {

template <class Text>
void WipeBuffer(Text& text) {
  if (text.isNull()) return;
  text.data();  // this string alone holds its buffer from here on
  auto& d = text.data_ptr();
  if (d.isMutable()) {
    auto* start = d.data() - d.freeSpaceAtBegin();
    OPENSSL_cleanse(start, static_cast<std::size_t>(d.constAllocatedCapacity()) * sizeof(*start));
  }
  text.clear();
}

}  // namespace

void WipeText(QString& text) {
  WipeBuffer(text);
}

void WipeText(QByteArray& bytes) {
  WipeBuffer(bytes);
}

QString TakeSecret(QLineEdit& edit) {
  QString text = edit.text();  // shares the edit's buffer
  edit.setText(QString());     // the edit lets go of it
  return text;
}

}  // namespace orvane::gui
