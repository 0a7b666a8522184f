#include "ui/qt/form_font.h"

#include <QFontDatabase>
#include <QStringList>
#include <QWidget>

#include "ui/form_table.h"

namespace tlvr {

QFont FormFont() {
  constexpr int kPixelHeight = form::kFontPixelHeight;
  const QString tahoma = QString::fromLatin1(form::kFontFace.data(), form::kFontFace.size());
  QFont font;
  if (QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive)) {
    font.setFamily(tahoma);
  } else {
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPixelSize(kPixelHeight);
  return font;
}

void ShrinkFontToFit(QWidget* widget, int width) {
  constexpr int kSmallest = form::kSmallestFontPixelHeight;
  QFont font = widget->font();
  while (widget->sizeHint().width() > width && font.pixelSize() > kSmallest) {
    font.setPixelSize(font.pixelSize() - 1);
    widget->setFont(font);
  }
}

}  // namespace tlvr
