#pragma once

#include <QFont>

class QWidget;

namespace tlvr {

// The window's font: Tahoma, 11 pixels high, where it is installed, else the
// desktop's sans-serif font at the same height.
QFont FormFont();

// Makes `widget`'s font smaller, a pixel at a time down to 8 pixels, until
// the widget's preferred width is at most `width`. Wider fonts than Tahoma
// (the desktop's sans-serif is often one) would otherwise cut a caption off
// at the edge of the panel.
void ShrinkFontToFit(QWidget* widget, int width);

}  // namespace tlvr
