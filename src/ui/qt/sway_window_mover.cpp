#include "ui/qt/sway_window_mover.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace tlvr {
namespace {

// sway's IPC (i3's): a magic string, the payload's length and the message's
// type as 32-bit numbers in the machine's order, then the payload.
constexpr char kMagic[] = "i3-ipc";
constexpr size_t kMagicLength = sizeof(kMagic) - 1;
constexpr size_t kHeaderLength = kMagicLength + 2 * sizeof(uint32_t);
constexpr uint32_t kRunCommand = 0;

QByteArray Message(uint32_t type, const QByteArray& payload) {
  QByteArray message(kMagic, static_cast<qsizetype>(kMagicLength));
  const auto length = static_cast<uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message.append(reinterpret_cast<const char*>(&type), sizeof type);
  message.append(payload);
  return message;
}

// "move right 12 px, move up 3 px": the commands that move a floating
// window by `by`.
QString MoveCommands(QPoint by) {
  QStringList moves;
  const auto move = [&moves](const char* way, int pixels) {
    moves << QStringLiteral("move %1 %2 px").arg(QLatin1String(way)).arg(std::abs(pixels));
  };
  if (by.x() != 0) move(by.x() > 0 ? "right" : "left", by.x());
  if (by.y() != 0) move(by.y() > 0 ? "down" : "up", by.y());
  return moves.join(QStringLiteral(", "));
}

}  // namespace

std::unique_ptr<SwayWindowMover> SwayWindowMover::ForSession(const QString& criteria) {
  const QString socket = qEnvironmentVariable("SWAYSOCK");
  if (socket.isEmpty()) return nullptr;
  return std::make_unique<SwayWindowMover>(socket, criteria);
}

SwayWindowMover::SwayWindowMover(const QString& socketPath, const QString& criteria)
    : socket_(new QLocalSocket(this)), criteria_(criteria) {
  connect(socket_, &QLocalSocket::readyRead, this, &SwayWindowMover::ReadAnswers);
  connect(socket_, &QLocalSocket::connected, this, &SwayWindowMover::SendPending);
  connect(socket_, &QLocalSocket::errorOccurred, this, [this] {
    // The window then stays where it is; say why where it can be read.
    qWarning("telvrin: sway does not move the window: %s", qPrintable(socket_->errorString()));
    waiting_ = false;
  });
  socket_->connectToServer(socketPath);
}

SwayWindowMover::~SwayWindowMover() = default;

void SwayWindowMover::MoveBy(QPoint by) {
  pending_ += by;
  SendPending();
}

void SwayWindowMover::SendPending() {
  if (waiting_ || pending_.isNull() || socket_->state() != QLocalSocket::ConnectedState) return;
  const QString command = criteria_ + QLatin1Char(' ') + MoveCommands(pending_);
  pending_ = {};
  waiting_ = true;
  socket_->write(Message(kRunCommand, command.toUtf8()));
}

void SwayWindowMover::ReadAnswers() {
  answer_.append(socket_->readAll());
  while (static_cast<size_t>(answer_.size()) >= kHeaderLength) {
    uint32_t length = 0;
    std::memcpy(&length, answer_.constData() + kMagicLength, sizeof length);
    if (static_cast<size_t>(answer_.size()) < kHeaderLength + length) return;
    const QByteArray payload = answer_.mid(static_cast<qsizetype>(kHeaderLength), length);
    answer_.remove(0, static_cast<qsizetype>(kHeaderLength + length));
    for (const QJsonValue result : QJsonDocument::fromJson(payload).array()) {
      const QJsonObject r = result.toObject();
      if (!r.value(QStringLiteral("success")).toBool()) {
        qWarning("telvrin: sway does not move the window: %s",
                 qPrintable(r.value(QStringLiteral("error")).toString()));
      }
    }
    waiting_ = false;
  }
  SendPending();
}

}  // namespace tlvr
