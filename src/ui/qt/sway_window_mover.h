#pragma once

#include <memory>

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QString>

class QLocalSocket;

namespace tlvr {

// Moves one of the program's windows by asking sway itself, over its IPC
// socket (SWAYSOCK), while the user drags it. Sway answers an X11 window's
// own request to move by centring it, and a move it runs on the window's
// request (_NET_WM_MOVERESIZE) keeps the button's release from XWayland,
// after which clicks no longer reach the program's other windows; asked
// over IPC, sway just moves the window. Everything here runs on the UI
// thread, and nothing waits: a move asked while sway still works on the
// last one is sent, summed, once it answered.
class SwayWindowMover : public QObject {
 public:
  // A mover for the window sway matches with `criteria` (sway's syntax,
  // e.g. [pid=12 title="^TLVR$"]); null outside a sway session.
  static std::unique_ptr<SwayWindowMover> ForSession(const QString& criteria);

  SwayWindowMover(const QString& socketPath, const QString& criteria);
  ~SwayWindowMover() override;

  // Moves the window by `by` screen pixels more.
  void MoveBy(QPoint by);

 private:
  void SendPending();
  void ReadAnswers();

  QLocalSocket* socket_;
  QString criteria_;
  QPoint pending_;        // asked for and not sent yet
  bool waiting_ = false;  // a command is with sway, not answered yet
  QByteArray answer_;     // what sway sent so far
};

}  // namespace tlvr
