#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QPoint>
#include <QPointF>
#include <QWidget>

#include "recording/capture_area.h"
#include "recording/start_mark.h"
#include "ui/form_table.h"
#include "ui/qt/see_through.h"

class QCheckBox;
class QFileDialog;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tlvr {

class BorderFrame;
class FormActions;
class SwayWindowMover;
class TShape;

// The program's window: a frame that stays above other windows, whose
// left part is see-through and shows what a recording captures, with a
// panel of controls 86 pixels wide on the right. On plain X11 (and Windows)
// it is one window with the inside cut out of its shape; in a Wayland
// session, whose compositor ignores that cut, it is the panel alone, with
// the frame as border windows at its left (BorderFrame). Its captions, places, anchors and
// starting states come from form_table.h, what its buttons do from
// FormActions.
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
  static constexpr int kClientWidth = form::kClientWidth;
  static constexpr int kClientHeight = form::kClientHeight;
  static constexpr int kPanelWidth = form::kPanelWidth;

  explicit TForm1(QWidget* parent = nullptr, SeeThrough seeThrough = SeeThroughForSession());
  ~TForm1() override;

  // The components, public like a designed form's, so that tests can reach
  // them. The window owns them.
  QFileDialog* Salvar;
  QWidget* Panel1;
  QPushButton* btIniciar;
  QPushButton* btParar;
  QProgressBar* prog;
  TShape* Shape1;
  QCheckBox* ckCompress;
  QCheckBox* ckCursor;

  void btIniciarClick();
  void btPararClick();

  // The frame's border windows, where the frame is made of them; else null.
  BorderFrame* Frame() const { return frame_; }

  // Where the see-through part is now, as the recording will take it.
  WindowGeometry CaptureGeometry() const;

  // Paints the frame with the start mark (true) or black (false), waits
  // until the display server has it, and says where the mark shows (empty
  // for false).
  StartMark MarkFrame(bool marked);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormPaint();
  void CreateControls();
  void MakeBorderFrame();
  void StartPanelDrag(QPointF pressedAt);
  void DragPanelTo(QPointF pointer);
  void CreateSaveDialog();
  void CreatePanelControls();
  void LayOut();
  void SetButtonsEnabled(bool iniciar, bool parar);
  std::optional<std::string> AskMovieName();
  void WaitForDialogGone();
  std::unique_ptr<FormActions> MakeActions();

  std::unique_ptr<FormActions> actions_;
  BorderFrame* frame_ = nullptr;                // the frame's border windows, where they are used
  std::unique_ptr<SwayWindowMover> swayMover_;  // moves the panel in a sway session
  bool panelDragging_ = false;                  // the panel is being dragged by us
  QPointF panelPressedAt_;                      // where in the panel that drag started
  QPoint panelMoved_;                           // how far it moved the panel, screen pixels
  QTimer* selfStopPoll_ = nullptr;  // runs while a recording this window started is not built
};

}  // namespace tlvr
