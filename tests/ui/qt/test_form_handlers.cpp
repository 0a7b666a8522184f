// "Iniciar" and "Parar" against the real recording and build: the dialog,
// the guards while a recording or a build runs, and closing the window in
// the middle of either.

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "movie/build/movie_build.h"
#include "movie/note/movie_id.h"
#include "movie/note/movie_note.h"
#include "movie/writer/avi_from_bitmaps.h"
#include "platform/image/bmp_file.h"
#include "qt_app.h"
#include "recording/frame_folder.h"
#include "recording/recorder.h"
#include "recording/recording_loop.h"
#include "recording/recording_state.h"
#include "support/failing_thread_start.h"
#include "support/temp_dir.h"
#include "ui/qt/main_window.h"

namespace tlvr {
namespace {

using testing::WaitFor;
using testing::WidgetTest;

// Answers the modal dialogs the window opens, from a timer that also runs
// inside their own event loops: the save dialog as `onSave` says, message
// boxes with OK after noting their text.
class ModalAnswerer {
 public:
  std::function<void(QFileDialog*)> onSave = [](QFileDialog* d) { d->reject(); };
  int saveDialogs = 0;
  QStringList messages;
  // The button that answers a question (a box without OK); none: its default.
  QMessageBox::StandardButton questionAnswer = QMessageBox::NoButton;

  ModalAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start(50);
  }

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->isVisible()) {
      ++saveDialogs;
      onSave(dialog);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
      messages << box->text();
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      if (ok == nullptr && questionAnswer != QMessageBox::NoButton)
        ok = box->button(questionAnswer);
      if (ok == nullptr) ok = box->defaultButton();
      ok->click();
    }
  }
  QTimer timer_;
};

// Frames reported by a summary (its first line), or -1 when it is not one.
int SummaryFrames(const QString& text) {
  static const QRegularExpression summary(
      QStringLiteral(R"(^Frames: (\d+) Tempo gasto:\d+(\n|$))"));
  const QRegularExpressionMatch m = summary.match(text);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

class FormHandlersTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    if (IsSkipped()) return;
    form_.move(40, 40);
    form_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
    answerer_.onSave = [this](QFileDialog* d) {
      // As a person would: type the name into the focused name field.
      d->setDirectory(QString::fromStdString(dir_.Path()));
      auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name == nullptr) {
        ADD_FAILURE() << "the save dialog has no name field";
        d->reject();
        return;
      }
      name->setText(QStringLiteral("movie"));
      static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, which is protected
    };
  }
  void TearDown() override {
    // Whatever a failed test left running must not outlive it.
    Recording = false;
    EndCaptures(std::chrono::seconds(10));
    SetScreenOpener({});
  }

  QString Movie() const { return QString::fromStdString(dir_.File("movie.avi")); }

  // Starts an uncompressed recording, then, as a capture does when a frame
  // cannot be saved, asks it to stop by itself.
  void RecordUntilTheDiskFills() {
    form_.ckCompress->setChecked(false);
    form_.btIniciarClick();
    ASSERT_TRUE(Recording);
    QTest::qWait(300);
    RecordingProblems().NoteUnsaved("cannot write 9.bmp: No space left on device");
    RecordingProblems().RequestStop("cannot write 9.bmp: No space left on device");
  }

  testing::TempDir dir_;
  TForm1 form_;
  ModalAnswerer answerer_;
};

// No thread for the check before a recording (the system has no more):
// "Iniciar" says why, asks for no name, and can be pressed again.
TEST_F(FormHandlersTest, AStartWithoutAThreadForItsCheckSaysWhy) {
  {
    testing::FailingThreadStarts failing(0);
    form_.btIniciarClick();
    EXPECT_EQ(failing.Failed(), 1);
  }
  ASSERT_EQ(answerer_.messages.size(), 1);
  EXPECT_EQ(answerer_.messages[0].toStdString(),
            "Cannot start recording: the check before recording could not be started: " +
                std::make_error_code(std::errc::resource_unavailable_try_again).message());
  EXPECT_EQ(answerer_.saveDialogs, 0);
  EXPECT_FALSE(Recording);
  EXPECT_TRUE(form_.btIniciar->isEnabled());
}

TEST_F(FormHandlersTest, CancellingTheSaveDialogChangesNothing) {
  answerer_.onSave = [](QFileDialog* d) { d->reject(); };
  Recording = false;
  TotalFrames = 7;
  StartTime = 123.0;
  form_.btIniciarClick();
  EXPECT_EQ(answerer_.saveDialogs, 1);
  EXPECT_FALSE(Recording);
  EXPECT_EQ(TotalFrames, 7);
  EXPECT_EQ(StartTime, 123.0);
  EXPECT_TRUE(form_.btIniciar->isEnabled());
  EXPECT_EQ(CapturesInFlight(), 0u);
}

TEST_F(FormHandlersTest, ButtonsAreGuardedWhileRecordingAndBuilding) {
  form_.ckCompress->setChecked(false);
  form_.btIniciarClick();
  ASSERT_TRUE(Recording);
  EXPECT_FALSE(form_.btIniciar->isEnabled());
  EXPECT_TRUE(form_.btParar->isEnabled());
  form_.btIniciarClick();  // a second start while recording: no dialog
  EXPECT_EQ(answerer_.saveDialogs, 1);
  QTest::qWait(500);

  bool checkedDuringBuild = false;
  QTimer::singleShot(500, [&] {
    checkedDuringBuild = true;
    EXPECT_TRUE(BuildRunning());
    EXPECT_FALSE(form_.btIniciar->isEnabled());
    EXPECT_FALSE(form_.btParar->isEnabled());
    EXPECT_TRUE(form_.prog->isVisible());
    form_.btIniciarClick();  // both do nothing during the build
    form_.btPararClick();
  });
  form_.btPararClick();

  EXPECT_TRUE(checkedDuringBuild);
  EXPECT_EQ(answerer_.saveDialogs, 1);
  ASSERT_EQ(answerer_.messages.size(), 1);
  EXPECT_GT(SummaryFrames(answerer_.messages[0]), 0) << answerer_.messages[0].toStdString();
  EXPECT_FALSE(Recording);
  EXPECT_TRUE(form_.btIniciar->isEnabled());
  EXPECT_TRUE(form_.btParar->isEnabled());
  EXPECT_FALSE(form_.prog->isVisible());
  EXPECT_GT(QFileInfo(Movie()).size(), 0);  // the dialog added ".avi"
}

TEST_F(FormHandlersTest, ClosingWhileRecordingBuildsTheMovieThenCloses) {
  form_.btIniciarClick();
  ASSERT_TRUE(Recording);
  QTest::qWait(300);
  EXPECT_FALSE(form_.close());
  EXPECT_TRUE(form_.isVisible());
  ASSERT_TRUE(WaitFor([&] { return !form_.isVisible(); }, 30000));
  ASSERT_EQ(answerer_.messages.size(), 1);
  EXPECT_GT(SummaryFrames(answerer_.messages[0]), 0);
  EXPECT_FALSE(Recording);
  EXPECT_GT(QFileInfo(Movie()).size(), 0);
}

TEST_F(FormHandlersTest, ClosingDuringTheBuildClosesWhenItEnds) {
  form_.btIniciarClick();
  ASSERT_TRUE(Recording);
  QTest::qWait(300);
  bool closedAtOnce = true;
  QTimer::singleShot(300, [&] { closedAtOnce = form_.close(); });
  form_.btPararClick();
  EXPECT_FALSE(closedAtOnce);
  EXPECT_EQ(answerer_.messages.size(), 1);
  EXPECT_FALSE(form_.isVisible());
}

TEST_F(FormHandlersTest, FramesLeftByAnEarlierRecordingAreMovedAsideAndCanBecomeAMovie) {
  struct Case {
    const char* what;
    QMessageBox::StandardButton answer;
    int saveDialogs;
    bool movieOfKeptFrames;
  };
  const Case cases[] = {
      {"record as asked", QMessageBox::No, 1, false},
      {"make a movie of them", QMessageBox::Yes, 1, true},
  };
  const std::string folder = GetPath();
  const auto typeName = answerer_.onSave;  // types "movie", as the fixture set it up
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answerer_.messages.clear();
    answerer_.saveDialogs = 0;
    answerer_.questionAnswer = c.answer;
    answerer_.onSave = [typeName, &c](QFileDialog* d) {
      if (!c.movieOfKeptFrames) return d->reject();
      typeName(d);
    };
    Bitmap frame(40, 30, 32);
    for (const char* name : {"1.bmp", "5.bmp"}) ASSERT_TRUE(SaveBmp(frame, folder + "/" + name));
    form_.btIniciarClick();

    ASSERT_GE(answerer_.messages.size(), 1);
    const std::string message = answerer_.messages[0].toStdString();
    const std::string lead = "Frames left by an earlier recording were moved to ";
    ASSERT_EQ(message.rfind(lead + folder + "-kept-", 0), 0u) << message;
    const std::string kept = message.substr(lead.size(), message.find('\n') - lead.size());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(answerer_.saveDialogs, c.saveDialogs);
    EXPECT_FALSE(Recording);
    if (c.movieOfKeptFrames) {
      ASSERT_EQ(answerer_.messages.size(), 2);
      EXPECT_EQ(SummaryFrames(answerer_.messages[1]), 2) << answerer_.messages[1].toStdString();
      EXPECT_GT(QFileInfo(Movie()).size(), 0);
      EXPECT_FALSE(std::filesystem::exists(kept)) << kept;  // all in the movie, and gone
    } else {
      EXPECT_TRUE(std::filesystem::exists(kept + "/1.bmp")) << kept;
      EXPECT_TRUE(std::filesystem::exists(kept + "/5.bmp"));
    }
    std::filesystem::remove_all(kept);
  }
}

// A repair cut short, declined, and its movie's name taken by another movie
// since: the next start says so rather than offer to complete it, and its
// frames can make a movie of their own, under another name. The other
// movie is left as it is.
TEST_F(FormHandlersTest, AnUnfinishedRepairWhoseMovieWasReplacedOffersAMovieOfItsFrames) {
  const std::string kept = GetPath() + "-kept-20250101-000000";
  // Gone however the test ends: a kept folder left beside the frame folder
  // would be offered to the tests after it.
  struct Gone {
    std::string folder;
    ~Gone() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } gone{kept};
  ASSERT_TRUE(std::filesystem::create_directory(kept));
  const std::string movie = dir_.File("movie.avi");
  Bitmap frame(40, 30, 32);
  {
    auto other = TAviFromBitmaps::CreateAviFile(movie, vfw::MKFOURCC('D', 'I', 'B', ' '), 30, 1);
    for (int n = 0; n < 5; ++n) ASSERT_EQ(other->AppendNewFrame(&frame), vfw::S_OK);
    ASSERT_EQ(other->CloseMovie(), vfw::S_OK);
  }
  const std::uintmax_t otherSize = std::filesystem::file_size(movie);
  {
    MovieNoteWriter note;
    ASSERT_TRUE(note.Create(kept, movie, NewMovieId(), nullptr));
    ASSERT_TRUE(note.AddFlush({2, 2, 0, 0}, {1, 2}, nullptr));
  }
  ASSERT_TRUE(NoteRepairBegun(kept, nullptr));
  for (const char* name : {"3.bmp", "4.bmp"}) ASSERT_TRUE(SaveBmp(frame, kept + "/" + name));
  answerer_.questionAnswer = QMessageBox::Yes;
  answerer_.onSave = [this](QFileDialog* d) {
    d->setDirectory(QString::fromStdString(dir_.Path()));
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return d->reject();
    name->setText(QStringLiteral("theirs"));
    static_cast<QDialog*>(d)->accept();
  };
  form_.btIniciarClick();

  ASSERT_EQ(answerer_.messages.size(), 2);
  const std::string offer = answerer_.messages[0].toStdString();
  EXPECT_EQ(offer.rfind("Completing the movie " + movie + " was interrupted", 0), 0u) << offer;
  EXPECT_NE(offer.find("is not the movie they were recorded into"), std::string::npos) << offer;
  EXPECT_TRUE(offer.ends_with("\nMake a movie of them now?")) << offer;
  EXPECT_EQ(SummaryFrames(answerer_.messages[1]), 2) << answerer_.messages[1].toStdString();
  EXPECT_GT(QFileInfo(QString::fromStdString(dir_.File("theirs.avi"))).size(), 0);
  EXPECT_EQ(std::filesystem::file_size(movie), otherSize);
  EXPECT_FALSE(std::filesystem::exists(kept)) << kept;  // all in the movie, and gone
  EXPECT_FALSE(Recording);
}

TEST_F(FormHandlersTest, ARecordingThatStopsItselfIsBuiltAsParar) {
  ASSERT_NO_FATAL_FAILURE(RecordUntilTheDiskFills());
  ASSERT_TRUE(WaitFor([&] { return answerer_.messages.size() == 1; }, 30000));
  const QString summary = answerer_.messages[0];
  EXPECT_GT(SummaryFrames(summary), 0) << summary.toStdString();
  EXPECT_TRUE(summary.contains("1 frame could not be saved: cannot write 9.bmp: No space left"))
      << summary.toStdString();
  EXPECT_FALSE(Recording);
  EXPECT_TRUE(WaitFor([&] { return form_.btIniciar->isEnabled(); }, 5000));
  EXPECT_GT(QFileInfo(Movie()).size(), 0);
}

// A screen that copies black, and may refuse areas as a portal does for a
// monitor the user did not share.
class StandInScreen : public ScreenSource {
 public:
  explicit StandInScreen(std::string unshared) : unshared_(std::move(unshared)) {}
  CopyResult Copy(const TRect& area, Bitmap& out) override {
    out.Resize(area.Width(), area.Height(), 32);
    return CopyResult::Ok();
  }
  std::string UnsharedPart(const TRect&) const override { return unshared_; }

 private:
  std::string unshared_;
};

// Opening the screen can wait for the desktop's dialog: meanwhile the window
// answers, and "Parar" or closing the window gives the start up, which
// closes the dialog.
TEST_F(FormHandlersTest, TheWindowAnswersWhileTheScreenWaitsForTheUser) {
  struct Case {
    const char* what;
    bool close;  // else "Parar"
  } const cases[] = {{"Parar gives the start up", false}, {"closing gives it up", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> sawCancel{false};
    SetScreenOpener([&](std::string*, const std::atomic<bool>* cancelled, bool) {
      // As the portal does while its dialog is open; the user's answer came
      // in just as the start was given up: the screen opens all the same.
      while (cancelled == nullptr || !cancelled->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      sawCancel = true;
      return std::unique_ptr<ScreenSource>(std::make_unique<StandInScreen>(""));
    });
    // Frames an earlier recording left stay where they are: the user was
    // told of no other place.
    const std::string leftover = GetPath() + "/3.bmp";
    ASSERT_TRUE(SaveBmp(Bitmap(40, 30, 32), leftover));
    bool answered = false;
    QTimer::singleShot(300, [&] {
      answered = true;
      EXPECT_FALSE(form_.btIniciar->isEnabled());
      EXPECT_TRUE(form_.btParar->isEnabled());
      form_.btIniciarClick();  // a second start meanwhile does nothing
      if (c.close) {
        EXPECT_FALSE(form_.close());
      } else {
        form_.btPararClick();
      }
    });
    form_.btIniciarClick();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(answerer_.saveDialogs, 0);
    EXPECT_TRUE(answerer_.messages.isEmpty()) << answerer_.messages.join("|").toStdString();
    EXPECT_FALSE(Recording);
    EXPECT_EQ(form_.isVisible(), !c.close);
    EXPECT_TRUE(form_.btIniciar->isEnabled());
    EXPECT_TRUE(std::filesystem::exists(leftover));
    std::filesystem::remove(leftover);
  }
}

// The recording stopped itself (a full disk) and the window is closed before
// its poll noticed: the movie is built and the summary shown all the same,
// then the window closes.
TEST_F(FormHandlersTest, ClosingJustAfterARecordingStoppedItselfBuildsTheMovie) {
  ASSERT_NO_FATAL_FAILURE(RecordUntilTheDiskFills());
  // No events meanwhile, so the window's poll cannot notice first.
  for (int i = 0; i < 500 && Recording; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(Recording);
  form_.close();
  ASSERT_TRUE(WaitFor([&] { return answerer_.messages.size() == 1; }, 30000)) << "no summary";
  EXPECT_GT(SummaryFrames(answerer_.messages[0]), 0) << answerer_.messages[0].toStdString();
  EXPECT_TRUE(WaitFor([&] { return !form_.isVisible(); }, 5000));
  EXPECT_GT(QFileInfo(Movie()).size(), 0);
}

// A screen whose copies hang once `stuck` is raised (a display server that
// stopped answering), until `release` is, or eight seconds passed.
class HangingScreen : public ScreenSource {
 public:
  std::atomic<bool> stuck{false}, release{false};
  CopyResult Copy(const TRect& area, Bitmap& out) override {
    out.Resize(area.Width(), area.Height(), 32);
    std::fill(out.Bits(), out.Bits() + out.ImageBytes(), uint8_t{255});
    if (!stuck) return CopyResult::Ok();
    for (int i = 0; i < 800 && !release; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return CopyResult::Failure("the display server did not answer");
  }
};

// "Parar" waits for a capture that hangs: meanwhile the window goes on
// handling its events, so the desktop never sees it stop answering.
TEST_F(FormHandlersTest, TheWindowAnswersWhilePararWaitsForCaptures) {
  auto screen = std::make_shared<HangingScreen>();
  SetScreenOpener([screen](std::string*, const std::atomic<bool>*, bool) {
    struct Shared : ScreenSource {
      std::shared_ptr<HangingScreen> s;
      CopyResult Copy(const TRect& a, Bitmap& o) override { return s->Copy(a, o); }
    };
    auto shared = std::make_unique<Shared>();
    shared->s = screen;
    return std::unique_ptr<ScreenSource>(std::move(shared));
  });
  form_.ckCompress->setChecked(false);
  TotalFrames = 0;  // as an earlier test left it; the first launch takes 1
  form_.btIniciarClick();
  ASSERT_TRUE(Recording);
  // Its copies never show the start mark: the first frame comes after the
  // longest wait for it.
  ASSERT_TRUE(WaitFor([] { return TotalFrames.load() > 0; }, kMarkWait.count() + 2000));
  screen->stuck = true;
  ASSERT_TRUE(WaitFor([] { return CapturesInFlight() > 0; }, 2000));
  // Past the stop's own two seconds, while the capture still hangs.
  bool answeredWhileWaiting = false;
  QTimer::singleShot(3000, [&] {
    answeredWhileWaiting = CapturesInFlight() > 0;
    screen->release = true;
  });
  form_.btPararClick();
  EXPECT_TRUE(answeredWhileWaiting);
  ASSERT_EQ(answerer_.messages.size(), 1);
  EXPECT_GT(SummaryFrames(answerer_.messages[0]), 0) << answerer_.messages[0].toStdString();
}

// An area on a monitor the user did not share: the user may choose what to
// share again, and the start goes on with the new choice.
TEST_F(FormHandlersTest, AnAreaOnAMonitorNotSharedOffersToChooseAgain) {
  setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
  const std::string unshared =
      "part of the area lies on monitor \"DP-2\", which is not shared for recording";
  struct Case {
    const char* what;
    QMessageBox::StandardButton answer;
    int opened;
    int saveDialogs;
  } const cases[] = {{"no: nothing more", QMessageBox::No, 1, 0},
                     {"yes: asked again, then the name", QMessageBox::Yes, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int opened = 0;
    SetScreenOpener([&](std::string*, const std::atomic<bool>*, bool) {
      // The first choice leaves the monitor out, the second shares it.
      return std::make_unique<StandInScreen>(++opened == 1 ? unshared : "");
    });
    answerer_.messages.clear();
    answerer_.saveDialogs = 0;
    answerer_.questionAnswer = c.answer;
    answerer_.onSave = [](QFileDialog* d) { d->reject(); };
    form_.btIniciarClick();
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(answerer_.saveDialogs, c.saveDialogs);
    ASSERT_EQ(answerer_.messages.size(), 1);
    EXPECT_EQ(answerer_.messages[0].toStdString(),
              "Cannot start recording: " + unshared + "\nChoose the monitors to share again?");
    EXPECT_FALSE(Recording);
  }
  unsetenv("XDG_CONFIG_HOME");
}

// A screen that answers for the pointer as a source of each kind does:
// one that draws it, one that settles it when opened (the portal's cursor
// mode), one that cannot give it.
class PointerScreen : public StandInScreen {
 public:
  enum class Kind { Draws, SettledWhenOpened, Cannot };
  PointerScreen(Kind kind, bool openedWithPointer, std::vector<bool>* asked)
      : StandInScreen(""), kind_(kind), opened_(openedWithPointer), asked_(asked) {}
  PointerAnswer ShowPointer(bool show) override {
    asked_->push_back(show);
    if (kind_ == Kind::SettledWhenOpened && show != opened_) return PointerAnswer::NeedsReopen();
    if (kind_ == Kind::Cannot && show) return PointerAnswer::Cannot("no pointer here");
    return PointerAnswer::Ok();
  }

 private:
  Kind kind_;
  bool opened_;
  std::vector<bool>* asked_;
};

// "Cursor" as it is at "Iniciar" goes to the screen; a source that settles
// it when opened is opened anew with it; one that cannot give the pointer
// says so before the save dialog, and the start goes on.
TEST_F(FormHandlersTest, CursorAsksTheScreenForThePointer) {
  using Kind = PointerScreen::Kind;
  struct Case {
    const char* what;
    bool checked;
    Kind kind;
    std::vector<bool> opens;  // `pointer` of each opening
    std::vector<bool> asked;  // each ShowPointer
    const char* message;      // before the save dialog; "" for none
  } const cases[] = {
      {"unchecked", false, Kind::Draws, {false}, {false}, ""},
      {"drawn by the source", true, Kind::Draws, {true}, {true}, ""},
      {"settled at opening", true, Kind::SettledWhenOpened, {true}, {true}, ""},
      {"cannot",
       true,
       Kind::Cannot,
       {true},
       {true},
       "The movie will not show the mouse pointer: no pointer here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> opens, asked;
    SetScreenOpener([&](std::string*, const std::atomic<bool>*, bool pointer) {
      opens.push_back(pointer);
      return std::make_unique<PointerScreen>(c.kind, pointer, &asked);
    });
    answerer_.messages.clear();
    answerer_.saveDialogs = 0;
    answerer_.onSave = [](QFileDialog* d) { d->reject(); };
    form_.ckCursor->setChecked(c.checked);
    form_.btIniciarClick();
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(answerer_.saveDialogs, 1);
    if (*c.message == '\0') {
      EXPECT_TRUE(answerer_.messages.isEmpty()) << answerer_.messages.join("|").toStdString();
    } else {
      ASSERT_EQ(answerer_.messages.size(), 1);
      EXPECT_EQ(answerer_.messages[0].toStdString(), c.message);
    }
  }
  // A source opened without the pointer, then asked for it: opened anew.
  std::vector<bool> opens, asked;
  SetScreenOpener([&](std::string*, const std::atomic<bool>*, bool pointer) {
    opens.push_back(pointer);
    return std::make_unique<PointerScreen>(Kind::SettledWhenOpened, pointer, &asked);
  });
  form_.ckCursor->setChecked(false);
  form_.btIniciarClick();
  form_.ckCursor->setChecked(true);
  form_.btIniciarClick();
  EXPECT_EQ(opens, (std::vector<bool>{false, true}));
  EXPECT_EQ(asked, (std::vector<bool>{false, true, true}));
  form_.ckCursor->setChecked(false);
}

}  // namespace
}  // namespace tlvr
