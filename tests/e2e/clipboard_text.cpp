// Prints the text on the X clipboard of $DISPLAY: the end-to-end test copies
// a message box's text with Ctrl+C and reads it with this.

#include <QClipboard>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
  std::fputc('\n', stdout);
  return text.isEmpty() ? 1 : 0;
}
