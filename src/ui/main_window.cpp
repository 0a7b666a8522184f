#include "ui/main_window.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "movie/movie_build.h"
#include "recording/recorder.h"
#include "recording/recording_state.h"
#include "ui/build_window.h"
#include "ui/capture_geometry.h"
#include "ui/form_font.h"
#include "ui/frame_shape.h"
#include "ui/native_origin.h"
#include "ui/see_through.h"

namespace tlvr {
namespace {

// prog's distances from the panel's left, right and bottom edges as laid out
// in the 382-pixel-high panel; they stay the same when the window is resized.
constexpr int kProgLeft = 6;
constexpr int kProgHeight = 17;
constexpr int kProgRightGap = TForm1::kPanelWidth - kProgLeft - 73;
constexpr int kProgBottomGap = TForm1::kClientHeight - 358 - kProgHeight;

// How often the window looks whether a recording stopped by itself.
constexpr int kSelfStopPollMs = 100;

// A modal message over `owner`, titled like the summary, its text selectable.
void ShowNotice(QWidget* owner, QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, QCoreApplication::applicationName(), QString::fromStdString(text),
                  QMessageBox::Ok, owner);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
}

}  // namespace

TForm1::TForm1(QWidget* parent, SeeThrough seeThrough)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("Form1"));
  // Before the native window exists: it then gets a visual with an alpha
  // channel, and Qt clears it to transparent before each paint, so that
  // what no widget paints (the inside of the frame) stays transparent.
  if (seeThrough == SeeThrough::kTranslucent) setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QStringLiteral("TLVR"));
  setFont(FormFont());
  CreateControls();
  resize(kClientWidth, kClientHeight);
  LayOut();
  selfStopPoll_ = new QTimer(this);
  selfStopPoll_->setInterval(kSelfStopPollMs);
  connect(selfStopPoll_, &QTimer::timeout, this, &TForm1::CheckSelfStop);
}

void TForm1::CreateControls() {
  CreateSaveDialog();
  Shape1 = new TShape(this);
  Shape1->setObjectName(QStringLiteral("Shape1"));
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setAutoFillBackground(true);
  CreatePanelControls();
}

void TForm1::CreateSaveDialog() {
  Salvar = new QFileDialog(this);
  Salvar->setObjectName(QStringLiteral("Salvar"));
  Salvar->setAcceptMode(QFileDialog::AcceptSave);
  Salvar->setNameFilter(QStringLiteral("Arquivos AVI (*.avi)"));
  Salvar->setDefaultSuffix(QStringLiteral("avi"));
  // Qt's own dialog behaves the same on every desktop, and it can be driven
  // from the keyboard: type a name, press Enter.
  Salvar->setOption(QFileDialog::DontUseNativeDialog);
}

void TForm1::CreatePanelControls() {
  btIniciar = new QPushButton(QStringLiteral("Iniciar"), Panel1);
  btIniciar->setObjectName(QStringLiteral("btIniciar"));
  btIniciar->setGeometry(5, 8, 75, 25);
  connect(btIniciar, &QPushButton::clicked, this, &TForm1::btIniciarClick);

  btParar = new QPushButton(QStringLiteral("Parar"), Panel1);
  btParar->setObjectName(QStringLiteral("btParar"));
  btParar->setGeometry(5, 39, 75, 25);
  connect(btParar, &QPushButton::clicked, this, &TForm1::btPararClick);

  ckCompress = new QCheckBox(QStringLiteral("Compactado"), Panel1);
  ckCompress->setObjectName(QStringLiteral("ckCompress"));
  ckCompress->setGeometry(6, 70, 97, 17);
  ckCompress->setChecked(true);
  ShrinkFontToFit(ckCompress, kPanelWidth - ckCompress->x());

  prog = new QProgressBar(Panel1);
  prog->setObjectName(QStringLiteral("prog"));
  prog->setTextVisible(false);
  prog->hide();
}

void TForm1::LayOut() {
  const int w = width();
  const int h = height();
  const int shapeWidth = std::max(0, w - kPanelWidth);
  Panel1->setGeometry(shapeWidth, 0, kPanelWidth, h);
  Shape1->setGeometry(0, 0, shapeWidth, h);
  prog->setGeometry(kProgLeft, h - kProgBottomGap - kProgHeight,
                    kPanelWidth - kProgLeft - kProgRightGap, kProgHeight);
  setMask(SeeThroughMask(rect(), TShape::Inside(Shape1->geometry())));
}

WindowGeometry TForm1::CaptureGeometry() const {
  ClientPlacement p;
  p.devicePixelRatio = devicePixelRatioF();
  p.deviceOrigin = NativeClientOrigin(*this).value_or(
      (QPointF(mapToGlobal(QPoint(0, 0))) * p.devicePixelRatio).toPoint());
  p.size = size();
  p.panelWidth = Panel1->width();
  return DeviceGeometry(p);
}

void TForm1::btIniciarClick() {
  // Reached while a build processes events, or by a click queued before the
  // button was disabled: a second recording must not start beside the first.
  if (BuildRunning() || Recording) return;
  // Whatever would spoil the recording is found before the user is asked
  // for a name, not at the end.
  const StartCheck check = PrepareRecording();
  if (!check.keptFrames.empty() && OfferMovieOfKeptFrames(check.keptFrames)) return;
  if (!check) {
    ShowNotice(this, QMessageBox::Warning, "Cannot start recording: " + check.problem);
    return;
  }
  if (Salvar->exec() != QDialog::Accepted) return;
  const QStringList chosen = Salvar->selectedFiles();
  movieName_ = chosen.isEmpty() ? std::string() : QFile::encodeName(chosen.first()).toStdString();
  std::string error;
  if (!StartRecording(CaptureGeometry(), &error)) {
    ShowNotice(this, QMessageBox::Warning, "Cannot start recording: " + error);
    return;
  }
  SetButtonsEnabled(false, true);
  recording_ = true;
  selfStopPoll_->start();
}

bool TForm1::OfferMovieOfKeptFrames(const std::string& folder) {
  QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                  QString::fromStdString("Frames left by an earlier recording were moved to " +
                                         folder + "\nMake a movie of them now?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);  // the recording the user asked for comes first
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (box.exec() != QMessageBox::Yes) return false;
  if (Salvar->exec() != QDialog::Accepted) return true;
  const QStringList chosen = Salvar->selectedFiles();
  if (chosen.isEmpty()) return true;
  SetButtonsEnabled(false, false);
  BuildMovieFromKeptFrames(MakeBuildWindow(prog, this, ckCompress->isChecked(),
                                           QFile::encodeName(chosen.first()).toStdString()),
                           folder);
  SetButtonsEnabled(true, true);
  if (closeAfterBuild_) close();
  return true;
}

void TForm1::CheckSelfStop() {
  // The recording lowers its flag itself when frames can no longer be kept
  // (a full disk, a screen gone); the movie is then built as "Parar" would.
  if (recording_ && !Recording.load() && !BuildRunning()) btPararClick();
}

void TForm1::btPararClick() {
  if (BuildRunning()) return;
  recording_ = false;
  selfStopPoll_->stop();
  SetButtonsEnabled(false, false);
  BuildMovie(MakeBuildWindow(prog, this, ckCompress->isChecked(), movieName_), MakeBuildServices());
  SetButtonsEnabled(true, true);
  if (closeAfterBuild_) close();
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
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (BuildRunning()) {
    // The build runs inside a click further down this thread's stack; it
    // closes the window when it returns.
    closeAfterBuild_ = true;
    event->ignore();
    return;
  }
  if (Recording) {
    // Stop and build as "Parar" does, from the event loop rather than from
    // inside this close, then close.
    closeAfterBuild_ = true;
    event->ignore();
    QTimer::singleShot(0, this, &TForm1::btPararClick);
    return;
  }
  event->accept();
}

}  // namespace tlvr
