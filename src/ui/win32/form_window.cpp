#include "ui/win32/form_window.h"

#include <commctrl.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/windows_text.h"
#include "ui/client_pixels.h"
#include "ui/start_mark_layout.h"
#include "ui/win32/build_window_win32.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/message_pump.h"

namespace tlvr::win32 {
namespace {

// How often the window looks whether a recording stopped by itself.
constexpr UINT kSelfStopPollMs = 100;
constexpr UINT_PTR kSelfStopTimer = 1;
// Posted to call FormActions::Parar from the message loop.
constexpr UINT kPararMessage = WM_APP + 1;

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOPMOST;

// A function of user32 that older systems lack; null there.
template <typename Function>
Function User32Function(const char* name) {
  const FARPROC address = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  // Through a function type of no arguments, which any function pointer may
  // be cast to and from.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// The dpi `hwnd` is shown at: its monitor's where the system tells it per
// window, else the system's.
int DpiOf(HWND hwnd) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    if (const UINT dpi = getDpiForWindow(hwnd); dpi != 0) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// The window rectangle around a client area of `client` at `dpi`.
RECT WindowRectAround(RECT client, int dpi) {
  using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = User32Function<AdjustForDpiFunction>("AdjustWindowRectExForDpi");
  if (adjustForDpi != nullptr) {
    adjustForDpi(&client, kStyle, FALSE, kExStyle, static_cast<UINT>(dpi));
  } else {
    AdjustWindowRectEx(&client, kStyle, FALSE, kExStyle);
  }
  return client;
}

std::wstring Wide(std::string_view text) {
  return WideFromUtf8(std::string(text));
}

// The form's font at `pixelHeight` (the em, as Qt's pixel size: hence
// negative). Null when the system has no font to give.
HFONT MakeFont(int pixelHeight) {
  return CreateFontW(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, Wide(form::kFontFace).c_str());
}

// The width `button` asks for to show its caption whole; 0 when it does not
// say (common controls before version 6).
int IdealWidth(HWND button) {
  SIZE size{0, 0};
  if (!SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&size))) return 0;
  return size.cx;
}

size_t RowOf(std::string_view name) {
  return static_cast<size_t>(&form::Find(name) - form::kControls.data());
}

COLORREF ColourRef(uint32_t rgb) {
  return RGB(rgb >> 16 & 0xff, rgb >> 8 & 0xff, rgb & 0xff);
}

// Every monitor, in the screen's pixels (the program is dpi aware per
// monitor).
std::vector<TRect> MonitorRects() {
  std::vector<TRect> monitors;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, LPRECT r, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<TRect>*>(list)->push_back(
            {r->left, r->top, r->right, r->bottom});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

void MoveWindowTo(HWND hwnd, const form::Rect& r) {
  SetWindowPos(hwnd, nullptr, r.left, r.top, r.width, r.height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

}  // namespace

FormWindow::FormWindow(HINSTANCE instance) : instance_(instance), actions_(Toolkit()) {}

FormWindow::~FormWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (font_ != nullptr) DeleteObject(font_);
  if (checkBoxFont_ != nullptr) DeleteObject(checkBoxFont_);
}

bool FormWindow::RegisterClasses() {
  WNDCLASSEXW form{};
  form.cbSize = sizeof(form);
  // Redrawn whole on every resize: the frame moves with the right and
  // bottom edges.
  form.style = CS_HREDRAW | CS_VREDRAW;
  form.lpfnWndProc = WindowProc;
  form.hInstance = instance_;
  form.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  form.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
  form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // No background: the window paints its frame, the panel itself, and the
  // inside of the frame is not part of the window.
  form.hbrBackground = nullptr;
  form.lpszClassName = kWindowClass;

  WNDCLASSEXW panel{};
  panel.cbSize = sizeof(panel);
  panel.lpfnWndProc = PanelProc;
  panel.hInstance = instance_;
  panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  panel.lpszClassName = kPanelClass;

  for (const WNDCLASSEXW* c : {&form, &panel}) {
    if (RegisterClassExW(c) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  }
  return true;
}

bool FormWindow::Create(int show) {
  if (!RegisterClasses()) return false;
  // The size comes once the dpi is known, from SizeToDesign.
  const HWND hwnd = CreateWindowExW(kExStyle, kWindowClass, Wide(form::kCaption).c_str(), kStyle,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    nullptr, nullptr, instance_, this);
  if (hwnd == nullptr) return false;
  SizeToDesign();
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  return true;
}

bool FormWindow::HandleKeyboard(MSG* msg) {
  return hwnd_ != nullptr && IsDialogMessageW(hwnd_, msg);
}

LRESULT CALLBACK FormWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->controls_ = {};
    self->lastFocus_ = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return self->Handle(msg, wp, lp);
}

LRESULT CALLBACK FormWindow::PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The buttons tell their parent, the panel, when they are clicked; the
  // form handles that.
  if (msg == WM_COMMAND) return SendMessageW(GetParent(hwnd), msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT FormWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      dpi_ = DpiOf(hwnd_);
      CreateControls();
      ApplyFont();
      return 0;
    case WM_SIZE:
      if (wp != SIZE_MINIMIZED) LayOut();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) NoteFocus();
      return DefWindowProcW(hwnd_, msg, wp, lp);
    case WM_SETFOCUS:
      GiveFocus();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT paints all the window shows
    case WM_PAINT:
      Paint();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_TIMER:
      if (wp == kSelfStopTimer) actions_.CheckSelfStop();
      return 0;
    case kPararMessage:
      actions_.Parar();
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(LOWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_CLOSE:
      if (actions_.CloseRequested()) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd_, kSelfStopTimer);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

void FormWindow::NoteFocus() {
  const HWND focus = GetFocus();
  if (focus != nullptr && IsChild(hwnd_, focus)) lastFocus_ = focus;
}

void FormWindow::GiveFocus() {
  // As in a dialog, the keyboard goes to a control: the one that had it,
  // else the first in the Tab order ("Iniciar").
  if (lastFocus_ == nullptr || !IsWindowEnabled(lastFocus_)) {
    lastFocus_ = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
  }
  if (lastFocus_ != nullptr) SetFocus(lastFocus_);
}

void FormWindow::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return;
  if (id == kFirstControlId + static_cast<int>(RowOf("btIniciar"))) {
    actions_.Iniciar();
  } else if (id == kFirstControlId + static_cast<int>(RowOf("btParar"))) {
    actions_.Parar();
  }
}

void FormWindow::CreateControls() {
  for (size_t row = 0; row < form::kControls.size(); ++row) {
    const form::Control& c = form::kControls[row];
    const wchar_t* windowClass = nullptr;
    DWORD style = WS_CHILD | (c.visible ? WS_VISIBLE : 0);
    switch (c.kind) {
      case form::Kind::kShape:
        continue;  // painted by the form
      case form::Kind::kPanel:
        windowClass = kPanelClass;
        style |= WS_CLIPCHILDREN;
        break;
      case form::Kind::kButton:
        windowClass = WC_BUTTONW;
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case form::Kind::kCheckBox:
        windowClass = WC_BUTTONW;
        style |= BS_AUTOCHECKBOX | WS_TABSTOP;
        break;
      case form::Kind::kProgressBar:
        windowClass = PROGRESS_CLASSW;
        break;
    }
    const HWND parent = c.parent.empty() ? hwnd_ : Control(c.parent);
    const std::wstring text = Wide(c.caption.empty() ? c.name : c.caption);
    const auto id = static_cast<INT_PTR>(kFirstControlId + row);
    // The panel's controls take part in the form's Tab order.
    const DWORD exStyle = c.kind == form::Kind::kPanel ? WS_EX_CONTROLPARENT : 0;
    controls_[row] = CreateWindowExW(exStyle, windowClass, text.c_str(), style, 0, 0, 0, 0, parent,
                                     reinterpret_cast<HMENU>(id), instance_, nullptr);
    if (c.kind == form::Kind::kCheckBox) {
      SendMessageW(controls_[row], BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
}

void FormWindow::ApplyFont() {
  const HFONT font = MakeFont(form::Scale(form::kFontPixelHeight, dpi_));
  if (font == nullptr) return;  // the controls keep the font they have
  for (HWND control : controls_) {
    if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
  FitCheckBoxCaption();
}

void FormWindow::FitCheckBoxCaption() {
  // A font wider than Tahoma (Wine's stand-in, a desktop's sans-serif) would
  // cut "Compactado" off at the panel's edge: a pixel smaller at a time, as
  // the Qt window does, until the box and its caption fit.
  const HWND box = Control("ckCompress");
  const int room = form::Scale(form::kPanelWidth - form::Find("ckCompress").design.left, dpi_);
  const int smallest = form::Scale(form::kSmallestFontPixelHeight, dpi_);
  HFONT fitted = nullptr;
  for (int height = form::Scale(form::kFontPixelHeight, dpi_) - 1;
       IdealWidth(box) > room && height >= smallest; --height) {
    const HFONT smaller = MakeFont(height);
    if (smaller == nullptr) break;
    SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(smaller), TRUE);
    if (fitted != nullptr) DeleteObject(fitted);
    fitted = smaller;
  }
  // The check boxes look alike: "Cursor" takes the font "Compactado" fits in.
  if (fitted != nullptr) {
    SendMessageW(Control("ckCursor"), WM_SETFONT, reinterpret_cast<WPARAM>(fitted), TRUE);
  }
  if (checkBoxFont_ != nullptr) DeleteObject(checkBoxFont_);
  checkBoxFont_ = fitted;
}

void FormWindow::SizeToDesign() {
  const RECT client{0, 0, form::Scale(form::kClientWidth, dpi_),
                    form::Scale(form::kClientHeight, dpi_)};
  const RECT window = WindowRectAround(client, dpi_);
  SetWindowPos(hwnd_, nullptr, 0, 0, window.right - window.left, window.bottom - window.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormWindow::LayOut() {
  RECT client;
  GetClientRect(hwnd_, &client);
  std::array<form::Rect, form::kControls.size()> placed{};
  for (size_t row = 0; row < form::kControls.size(); ++row) {
    const form::Control& c = form::kControls[row];
    // Parents come first in the table, so theirs is already placed.
    const form::Rect parent =
        c.parent.empty() ? form::Rect{0, 0, client.right, client.bottom} : placed[RowOf(c.parent)];
    placed[row] = form::Place(c, parent.width, parent.height, dpi_);
    if (controls_[row] != nullptr) MoveWindowTo(controls_[row], placed[row]);
  }
  shape_ = placed[RowOf("Shape1")];
  panel_ = placed[RowOf("Panel1")];
  UpdateRegion();
}

void FormWindow::UpdateRegion() {
  // The region is in window coordinates: the caption and the border come
  // before the client area.
  RECT window;
  GetWindowRect(hwnd_, &window);
  POINT origin{0, 0};
  ClientToScreen(hwnd_, &origin);
  const int dx = origin.x - window.left;
  const int dy = origin.y - window.top;

  HRGN region = CreateRectRgn(0, 0, window.right - window.left, window.bottom - window.top);
  const form::Rect hole = form::InsideFrame(shape_, form::Scale(form::kFrameWidth, dpi_));
  if (hole.width > 0 && hole.height > 0) {
    HRGN inside = CreateRectRgn(dx + hole.left, dy + hole.top, dx + hole.left + hole.width,
                                dy + hole.top + hole.height);
    CombineRgn(region, region, inside, RGN_DIFF);
    DeleteObject(inside);
  }
  // The system owns the region from here on.
  if (!SetWindowRgn(hwnd_, region, TRUE)) DeleteObject(region);
}

void FormWindow::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  // Four filled strips, covering exactly the pixels the region keeps
  // around the see-through part.
  // The DC's own brush, in black or the start mark's colour: one
  // nothing has to make or free.
  const auto line = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
  SetDCBrushColor(dc, marked_ ? ColourRef(kStartMarkRgb) : RGB(0, 0, 0));
  const int f = form::Scale(form::kFrameWidth, dpi_);
  const form::Rect& s = shape_;
  const RECT strips[] = {
      {s.left, s.top, s.left + s.width, s.top + f},
      {s.left, s.top + s.height - f, s.left + s.width, s.top + s.height},
      {s.left, s.top, s.left + f, s.top + s.height},
      {s.left + s.width - f, s.top, s.left + s.width, s.top + s.height},
  };
  for (const RECT& strip : strips) FillRect(dc, &strip, line);
  EndPaint(hwnd_, &ps);
}

StartMark FormWindow::MarkFrame(bool marked) {
  marked_ = marked;
  if (hwnd_ == nullptr) return {};
  InvalidateRect(hwnd_, nullptr, FALSE);
  UpdateWindow(hwnd_);  // paints now, not when the queue is next empty
  GdiFlush();
  if (!marked) return {};
  POINT origin{shape_.left, shape_.top};
  ClientToScreen(hwnd_, &origin);
  return FrameMarkPlaces(
      {origin.x, origin.y, shape_.width, shape_.height, form::Scale(form::kFrameWidth, dpi_), 1.0},
      MonitorRects());
}

void FormWindow::OnDpiChanged(int dpi, const RECT& suggested) {
  dpi_ = dpi;
  ApplyFont();
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The client size may be the same in pixels while the layout is not.
  LayOut();
  InvalidateRect(hwnd_, nullptr, TRUE);
}

HWND FormWindow::Control(std::string_view name) const {
  return controls_[RowOf(name)];
}

WindowGeometry FormWindow::CaptureGeometry() const {
  POINT origin{0, 0};
  ClientToScreen(hwnd_, &origin);
  RECT client;
  GetClientRect(hwnd_, &client);
  ClientPixels c;
  c.left = origin.x;
  c.top = origin.y;
  c.width = client.right;
  c.height = client.bottom;
  c.panelWidth = panel_.width;
  c.frameWidth = form::Scale(form::kFrameWidth, dpi_);
  return CaptureGeometryOf(c);
}

FormToolkit FormWindow::Toolkit() {
  FormToolkit t;
  t.askMovieName = [this] { return AskMovieName(hwnd_); };
  t.showWarning = [this](const std::string& text) {
    ShowMessage(hwnd_, text, MB_OK | MB_ICONWARNING);
  };
  t.askYesNo = [this](const std::string& text) {
    return ShowMessage(hwnd_, text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  };
  t.setButtonsEnabled = [this](bool iniciar, bool parar) {
    EnableWindow(Control("btIniciar"), iniciar);
    EnableWindow(Control("btParar"), parar);
  };
  t.pollSelfStop = [this](bool running) {
    if (running) {
      SetTimer(hwnd_, kSelfStopTimer, kSelfStopPollMs, nullptr);
    } else {
      KillTimer(hwnd_, kSelfStopTimer);
    }
  };
  t.captureGeometry = [this] { return CaptureGeometry(); };
  t.buildWindow = [this](const std::string& fileName) {
    const bool compress = SendMessageW(Control("ckCompress"), BM_GETCHECK, 0, 0) == BST_CHECKED;
    return MakeBuildWindow(Control("prog"), hwnd_, compress, fileName);
  };
  t.pointerChecked = [this] {
    return SendMessageW(Control("ckCursor"), BM_GETCHECK, 0, 0) == BST_CHECKED;
  };
  t.buildServices = [] { return MakeBuildServices(); };
  // Posted rather than sent: the build that asks for it is still on the
  // stack of a handler of this window's controls.
  t.close = [this] { PostMessageW(hwnd_, WM_CLOSE, 0, 0); };
  t.postParar = [this] { PostMessageW(hwnd_, kPararMessage, 0, 0); };
  t.waitUntil = [](const std::function<bool()>& done) {
    while (!done()) WaitPumpingMessages(std::chrono::milliseconds(20));
  };
  // The first frame waits until the screen shows the mark: Windows may
  // still be fading the save dialog out over the frame when it returns.
  t.markFrame = [this](bool marked) { return MarkFrame(marked); };
  return t;
}

}  // namespace tlvr::win32
