#pragma once

#include <array>

#include <windows.h>

#include "recording/capture_area.h"
#include "recording/start_mark.h"
#include "ui/form_actions.h"
#include "ui/form_table.h"

namespace tlvr::win32 {

// The program's one window, native Win32: a frame that stays above other
// windows, whose left part is cut out of the window's region (see-through,
// and clicks there reach the windows below), with the panel of controls on
// the right. Laid out from form_table.h at the window's dpi; what its
// buttons do is FormActions'.
//
// Each control's id is kFirstControlId plus its row in form::kControls, its
// window text its caption, or its name when it shows none ("Panel1",
// "prog"). The panel is a child window of class kPanelClass; the buttons,
// the check box and the progress bar are its children.
//
// UI thread only. The object must outlive its window: a handler may close
// the window while a build it runs is still on the stack.
class FormWindow {
 public:
  static constexpr wchar_t kWindowClass[] = L"TForm1";
  static constexpr wchar_t kPanelClass[] = L"TPanel";
  static constexpr int kFirstControlId = 100;

  explicit FormWindow(HINSTANCE instance);
  ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  // Registers the window classes, creates the window at its designed size
  // and shows it. False when the system refused (GetLastError says why).
  bool Create(int show);

  // Handles `msg` when it moves the keyboard focus between the controls
  // (Tab, arrows), as a dialog does. For the message loop: true when the
  // message needs nothing more.
  bool HandleKeyboard(MSG* msg);

  // Paints the frame with the start mark (true) or black (false), before
  // returning, and says where the mark shows (empty for false).
  StartMark MarkFrame(bool marked);

  // The window; null before Create() and once it is destroyed.
  HWND Window() const { return hwnd_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool RegisterClasses();
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void OnCommand(int id, int code);
  // Remembers the control that has the keyboard as the window loses it.
  void NoteFocus();
  // Gives the keyboard to a control as the window gets it.
  void GiveFocus();
  void CreateControls();
  void ApplyFont();
  void FitCheckBoxCaption();
  void SizeToDesign();
  void LayOut();
  void UpdateRegion();
  void Paint();
  void OnDpiChanged(int dpi, const RECT& suggested);
  HWND Control(std::string_view name) const;
  WindowGeometry CaptureGeometry() const;
  FormToolkit Toolkit();

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  // One per row of form::kControls; null for the frame, which the window
  // paints itself.
  std::array<HWND, form::kControls.size()> controls_{};
  HFONT font_ = nullptr;
  HFONT checkBoxFont_ = nullptr;  // a smaller one for the check boxes when "Compactado" needs it
  HWND lastFocus_ = nullptr;      // the control that had the keyboard when the window had it
  int dpi_ = 96;
  form::Rect shape_;     // the frame's place in the client area, as laid out
  form::Rect panel_;     // the panel's
  bool marked_ = false;  // the frame shows the start mark
  FormActions actions_;
};

}  // namespace tlvr::win32
