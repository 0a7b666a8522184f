#pragma once

#include <string>

#include <QWidget>

#include "recording/capture_area.h"
#include "ui/see_through.h"

class QCheckBox;
class QFileDialog;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tlvr {

class TShape;

// The program's one window: a frame that stays above other windows, whose
// left part is see-through (cut out of the window's shape, and transparent
// in a Wayland session) and shows what a recording captures, with a panel
// of controls 86 pixels wide on the right.
//
// Everything here runs on the UI thread. "Iniciar" first checks that a
// recording can start (saying why not, and moving aside frames an earlier
// recording left), then asks for the movie's name and starts a recording;
// "Parar" ends it and builds the movie inside the click. A recording that
// stops by itself (frames can no longer be saved) is built the same way. While a recording runs
// "Iniciar" is disabled; while a build runs both buttons are, and a click that still arrives does
// nothing. Closing the window during a recording stops it and builds the movie first; closing it
// during a build closes it once the build is over.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 646;
  static constexpr int kClientHeight = 382;
  static constexpr int kPanelWidth = 86;

  explicit TForm1(QWidget* parent = nullptr, SeeThrough seeThrough = SeeThroughForSession());

  // The components, public like a designed form's, so that tests can reach
  // them. The window owns them.
  QFileDialog* Salvar;
  QWidget* Panel1;
  QPushButton* btIniciar;
  QPushButton* btParar;
  QProgressBar* prog;
  TShape* Shape1;
  QCheckBox* ckCompress;

  void btIniciarClick();
  void btPararClick();

  // Where the see-through part is now, as the recording will take it.
  WindowGeometry CaptureGeometry() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormPaint();
  void CreateControls();
  void CreateSaveDialog();
  void CreatePanelControls();
  void LayOut();
  void SetButtonsEnabled(bool iniciar, bool parar);
  void CheckSelfStop();
  // Offers to make a movie of the frames an earlier recording left (moved to
  // `folder`), and makes it when the user agrees. True when the user chose
  // the movie, so that no recording starts now.
  bool OfferMovieOfKeptFrames(const std::string& folder);

  // The name last confirmed in Salvar; a cancelled dialog leaves it as it was.
  std::string movieName_;
  bool closeAfterBuild_ = false;
  bool recording_ = false;          // a recording this window started is not built yet
  QTimer* selfStopPoll_ = nullptr;  // runs while recording_
};

}  // namespace tlvr
