#include "ui/qt/main_window.h"

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "ui/form_actions.h"
#include "ui/qt/border_frame.h"
#include "ui/qt/build_window.h"
#include "ui/qt/capture_geometry.h"
#include "ui/qt/form_font.h"
#include "ui/qt/frame_shape.h"
#include "ui/qt/native_origin.h"
#include "ui/qt/native_window.h"
#include "ui/qt/see_through.h"
#include "ui/qt/start_mark_places.h"
#include "ui/qt/sway_window_mover.h"
#include "ui/qt/window_manager_release.h"
#include "ui/start_mark_layout.h"

namespace tlvr {
namespace {

// How often the window looks whether a recording stopped by itself.
constexpr int kSelfStopPollMs = 100;

// How long the save dialog's window manager may take to let it go.
constexpr int kDialogReleaseLimitMs = 1000;
// How long a closing window may still be drawn by a compositor that
// animates it away (GNOME Shell's dialogs shrink for 100 ms).
constexpr int kCloseAnimationMs = 150;

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Names `widget` and places it as the table has it, at the form's starting
// size. Returns the table's row.
const form::Control& FromTable(QWidget* widget, std::string_view name) {
  const form::Control& c = form::Find(name);
  widget->setObjectName(Text(c.name));
  const form::Rect& d = c.design;
  widget->setGeometry(d.left, d.top, d.width, d.height);
  if (!c.visible) widget->hide();
  return c;
}

void SetGeometry(QWidget* widget, const form::Rect& r) {
  widget->setGeometry(r.left, r.top, r.width, r.height);
}

// A modal message over `owner`, titled like the summary, its text selectable.
int ShowBox(QWidget* owner, QMessageBox::Icon icon, const std::string& text,
            QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
  QMessageBox box(icon, QCoreApplication::applicationName(), QString::fromStdString(text), buttons,
                  owner);
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return box.exec();
}

// Handles the window's events until `done` says true, asking it every
// `everyMs`: a local loop, as a modal dialog runs one, so that the window
// paints and answers, and the desktop sees a program that responds.
void HandleEventsUntil(const std::function<bool()>& done, int everyMs) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(everyMs);
  if (!done()) loop.exec();
}

// The window itself is the whole frame with the panel, which the window
// manager decorates; or, with border windows, the panel alone, with no
// decorations, which its user moves by dragging its background.
Qt::WindowFlags WindowFlagsFor(SeeThrough seeThrough) {
  Qt::WindowFlags flags = Qt::Window | Qt::WindowStaysOnTopHint;
  if (seeThrough == SeeThrough::kBorders) flags |= Qt::FramelessWindowHint;
  return flags;
}

}  // namespace

TForm1::TForm1(QWidget* parent, SeeThrough seeThrough)
    : QWidget(parent, WindowFlagsFor(seeThrough)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Text(form::kCaption));
  setFont(FormFont());
  CreateControls();
  if (seeThrough == SeeThrough::kBorders) {
    MakeBorderFrame();
  } else {
    resize(kClientWidth, kClientHeight);
  }
  LayOut();
  actions_ = MakeActions();
  selfStopPoll_ = new QTimer(this);
  selfStopPoll_->setInterval(kSelfStopPollMs);
  connect(selfStopPoll_, &QTimer::timeout, this, [this] { actions_->CheckSelfStop(); });
}

TForm1::~TForm1() = default;

void TForm1::MakeBorderFrame() {
  // With an alpha channel GNOME Shell draws no shadow around the window: it
  // would fall across the recorded area. The panel paints all of it.
  setAttribute(Qt::WA_TranslucentBackground);
  // The panel keeps the form's starting height; the frame at its left is
  // sized by its own grips.
  setFixedSize(kPanelWidth, kClientHeight);
  Shape1->hide();
  frame_ = new BorderFrame(*this);
  // A press on the panel's background moves the window (eventFilter); its
  // controls keep the usual pointer.
  Panel1->installEventFilter(this);
  swayMover_ = SwayWindowMover::ForSession(QStringLiteral("[pid=%1 title=\"^%2$\"]")
                                               .arg(QCoreApplication::applicationPid())
                                               .arg(Text(form::kCaption)));
  Panel1->setCursor(Qt::SizeAllCursor);
  for (QWidget* control : Panel1->findChildren<QWidget*>()) control->setCursor(Qt::ArrowCursor);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched != Panel1 || frame_ == nullptr) return QWidget::eventFilter(watched, event);
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease) {
    return QWidget::eventFilter(watched, event);
  }
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (type == QEvent::MouseButtonPress) {
    if (mouse->button() == Qt::LeftButton) StartPanelDrag(mouse->position());
  } else if (type == QEvent::MouseMove) {
    if (panelDragging_) DragPanelTo(mouse->position());
  } else if (mouse->button() == Qt::LeftButton) {
    panelDragging_ = false;
  }
  return true;
}

// A drag on the panel's background moves the window, as a title bar would:
// sway moves it on our asking (SwayWindowMover) as the pointer goes; other
// window managers run the move themselves, handed it once the pointer has
// moved a little with the button held, so that a mere click never starts
// a move that would outlast its release. The frame follows each move
// (moveEvent).
void TForm1::StartPanelDrag(QPointF pressedAt) {
  panelDragging_ = true;
  panelPressedAt_ = pressedAt;
  panelMoved_ = {};
}

// `pointer` is where the pointer is in the panel. While a button is held
// sway reports the pointer's moves from where the press was, whatever the
// window did since, so the place in the panel, not on the screen, says how
// far the hand went.
void TForm1::DragPanelTo(QPointF pointer) {
  if (swayMover_ == nullptr) {
    if ((pointer - panelPressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    panelDragging_ = false;
    // Where the press was: the window manager keeps that point of the window
    // under the pointer.
    const QPoint origin = NativeClientOrigin(*this).value_or(QPoint());
    if (!AskWindowManagerToMove(*this,
                                origin + (panelPressedAt_ * devicePixelRatioF()).toPoint())) {
      // Nothing else moves an undecorated window: say so where it can be read.
      qWarning("telvrin: the window manager does not move windows on request");
    }
    return;
  }
  const QPoint moved = ((pointer - panelPressedAt_) * devicePixelRatioF()).toPoint();
  swayMover_->MoveBy(moved - panelMoved_);
  panelMoved_ = moved;
}

void TForm1::CreateControls() {
  CreateSaveDialog();
  Shape1 = new TShape(this);
  FromTable(Shape1, "Shape1");
  Panel1 = new QWidget(this);
  FromTable(Panel1, "Panel1");
  Panel1->setAutoFillBackground(true);
  CreatePanelControls();
}

void TForm1::CreateSaveDialog() {
  Salvar = new QFileDialog(this);
  Salvar->setObjectName(Text(form::kSaveDialogName));
  Salvar->setAcceptMode(QFileDialog::AcceptSave);
  Salvar->setNameFilter(Text(form::kSaveFilterName));
  Salvar->setDefaultSuffix(Text(form::kSaveDefaultExtension));
  // Qt's own dialog behaves the same on every desktop, and it can be driven
  // from the keyboard: type a name, press Enter.
  Salvar->setOption(QFileDialog::DontUseNativeDialog);
}

void TForm1::CreatePanelControls() {
  btIniciar = new QPushButton(Text(form::Find("btIniciar").caption), Panel1);
  FromTable(btIniciar, "btIniciar");
  connect(btIniciar, &QPushButton::clicked, this, &TForm1::btIniciarClick);

  btParar = new QPushButton(Text(form::Find("btParar").caption), Panel1);
  FromTable(btParar, "btParar");
  connect(btParar, &QPushButton::clicked, this, &TForm1::btPararClick);

  ckCompress = new QCheckBox(Text(form::Find("ckCompress").caption), Panel1);
  ckCompress->setChecked(FromTable(ckCompress, "ckCompress").checked);
  ShrinkFontToFit(ckCompress, kPanelWidth - ckCompress->x());

  ckCursor = new QCheckBox(Text(form::Find("ckCursor").caption), Panel1);
  ckCursor->setChecked(FromTable(ckCursor, "ckCursor").checked);
  // The check boxes look alike: "Cursor" takes the font "Compactado" fits in.
  ckCursor->setFont(ckCompress->font());
  ShrinkFontToFit(ckCursor, ckCursor->width());

  prog = new QProgressBar(Panel1);
  prog->setTextVisible(false);
  FromTable(prog, "prog");
}

void TForm1::LayOut() {
  if (frame_ != nullptr) {
    Panel1->setGeometry(rect());
  } else {
    SetGeometry(Shape1, form::Place(form::Find("Shape1"), width(), height()));
    SetGeometry(Panel1, form::Place(form::Find("Panel1"), width(), height()));
  }
  SetGeometry(prog, form::Place(form::Find("prog"), Panel1->width(), Panel1->height()));
  if (frame_ == nullptr) setMask(SeeThroughMask(rect(), TShape::Inside(Shape1->geometry())));
}

std::unique_ptr<FormActions> TForm1::MakeActions() {
  FormToolkit t;
  t.askMovieName = [this] { return AskMovieName(); };
  t.showWarning = [this](const std::string& text) {
    ShowBox(this, QMessageBox::Warning, text, QMessageBox::Ok);
  };
  t.askYesNo = [this](const std::string& text) {
    return ShowBox(this, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No) == QMessageBox::Yes;
  };
  t.setButtonsEnabled = [this](bool iniciar, bool parar) { SetButtonsEnabled(iniciar, parar); };
  t.pollSelfStop = [this](bool running) {
    if (running) {
      selfStopPoll_->start();
    } else {
      selfStopPoll_->stop();
    }
  };
  t.captureGeometry = [this] { return CaptureGeometry(); };
  t.buildWindow = [this](const std::string& fileName) {
    return MakeBuildWindow(prog, this, ckCompress->isChecked(), fileName);
  };
  t.pointerChecked = [this] { return ckCursor->isChecked(); };
  t.buildServices = [] { return MakeBuildServices(); };
  t.close = [this] { close(); };
  t.postParar = [this] { QTimer::singleShot(0, this, &TForm1::btPararClick); };
  t.waitUntil = [](const std::function<bool()>& done) { HandleEventsUntil(done, 20); };
  t.syncWithDisplay = [this] { WaitForDialogGone(); };
  t.markFrame = [this](bool marked) { return MarkFrame(marked); };
  return std::make_unique<FormActions>(std::move(t));
}

std::optional<std::string> TForm1::AskMovieName() {
  if (Salvar->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = Salvar->selectedFiles();
  return chosen.isEmpty() ? std::string() : QFile::encodeName(chosen.first()).toStdString();
}

// Waits, handling events, until the save dialog's closing has reached the
// display server, its window manager has taken its frame away, and a
// compositing manager, where one runs, has had time to end the animation of
// its closing.
void TForm1::WaitForDialogGone() {
  QGuiApplication::sync();
  QElapsedTimer waited;
  waited.start();
  HandleEventsUntil(
      [&] { return ReleasedByWindowManager(*Salvar) || waited.elapsed() >= kDialogReleaseLimitMs; },
      10);
  if (!CompositingManagerRunning()) return;
  waited.restart();
  HandleEventsUntil([&] { return waited.elapsed() >= kCloseAnimationMs; }, 10);
}

StartMark TForm1::MarkFrame(bool marked) {
  if (frame_ != nullptr) return frame_->Mark(marked);
  Shape1->SetMarked(marked);
  Shape1->repaint();
  QGuiApplication::sync();
  if (!marked) return {};
  const qreal ratio = devicePixelRatioF();
  const QPoint origin =
      NativeClientOrigin(*this).value_or((QPointF(mapToGlobal(QPoint(0, 0))) * ratio).toPoint()) +
      (QPointF(Shape1->pos()) * ratio).toPoint();
  return FrameMarkPlaces(
      {origin.x(), origin.y(), Shape1->width(), Shape1->height(), TShape::kFrameWidth, ratio},
      DeviceScreens());
}

WindowGeometry TForm1::CaptureGeometry() const {
  if (frame_ != nullptr) return frame_->CaptureGeometry();
  ClientPlacement p;
  p.devicePixelRatio = devicePixelRatioF();
  p.deviceOrigin = NativeClientOrigin(*this).value_or(
      (QPointF(mapToGlobal(QPoint(0, 0))) * p.devicePixelRatio).toPoint());
  p.size = size();
  p.panelWidth = Panel1->width();
  return DeviceGeometry(p);
}

void TForm1::btIniciarClick() {
  actions_->Iniciar();
}

void TForm1::btPararClick() {
  actions_->Parar();
}

void TForm1::SetButtonsEnabled(bool iniciar, bool parar) {
  btIniciar->setEnabled(iniciar);
  btParar->setEnabled(parar);
}

void TForm1::FormPaint() {}

void TForm1::paintEvent(QPaintEvent*) {
  FormPaint();
}

void TForm1::resizeEvent(QResizeEvent*) {
  LayOut();
  if (frame_ != nullptr) frame_->Follow();
}

void TForm1::moveEvent(QMoveEvent*) {
  if (frame_ != nullptr) frame_->Follow();
}

void TForm1::showEvent(QShowEvent*) {
  if (frame_ != nullptr) frame_->Show();
}

void TForm1::hideEvent(QHideEvent*) {
  if (frame_ != nullptr) frame_->Hide();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (actions_->CloseRequested()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace tlvr
