#pragma once

// The window's form, written once: its caption and size, and for each
// control its kind, caption, place, anchors and starting state. The Qt
// window and the Win32 window both lay themselves out from it, so the two
// cannot drift apart. Plain C++: no toolkit's headers.

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace tlvr::form {

inline constexpr std::string_view kCaption = "TLVR";
// The client area as the window starts, in logical (96-dpi) pixels.
inline constexpr int kClientWidth = 646;
inline constexpr int kClientHeight = 382;
// The panel of controls on the right keeps this width whatever the window's.
inline constexpr int kPanelWidth = 86;
// The black frame around the see-through part, on every side.
inline constexpr int kFrameWidth = 2;

// The font: Tahoma, this many pixels high (the em, not the cell).
inline constexpr std::string_view kFontFace = "Tahoma";
inline constexpr int kFontPixelHeight = 11;
// A caption wider than its room in the panel (a font wider than Tahoma) is
// shown in a smaller font, down to this height.
inline constexpr int kSmallestFontPixelHeight = 8;

// The save dialog asking for the movie's name: one filter, and the
// extension added to a name typed without one.
inline constexpr std::string_view kSaveDialogName = "Salvar";
inline constexpr std::string_view kSaveFilterName = "Arquivos AVI (*.avi)";
inline constexpr std::string_view kSaveFilterPattern = "*.avi";
inline constexpr std::string_view kSaveDefaultExtension = "avi";

enum class Kind { kShape, kPanel, kButton, kCheckBox, kProgressBar };

// Which edges of its parent a control keeps its distance to when the parent
// is resized. Anchored to both edges of an axis, it stretches along it.
enum Anchor : unsigned {
  kLeft = 1u << 0,
  kTop = 1u << 1,
  kRight = 1u << 2,
  kBottom = 1u << 3,
};

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Control {
  std::string_view name;
  Kind kind;
  std::string_view caption;  // empty: none shown
  std::string_view parent;   // empty: the form itself
  Rect design;               // in the parent as designed, logical pixels
  unsigned anchors;
  bool checked;  // a check box's starting state
  bool visible;  // shown when the window first shows
};

// Parents come before their children.
inline constexpr std::array<Control, 7> kControls = {{
    {"Shape1",
     Kind::kShape,
     "",
     "",
     {0, 0, 560, 382},
     kLeft | kTop | kRight | kBottom,
     false,
     true},
    {"Panel1", Kind::kPanel, "", "", {560, 0, 86, 382}, kTop | kRight | kBottom, false, true},
    {"btIniciar", Kind::kButton, "Iniciar", "Panel1", {5, 8, 75, 25}, kLeft | kTop, false, true},
    {"btParar", Kind::kButton, "Parar", "Panel1", {5, 39, 75, 25}, kLeft | kTop, false, true},
    {"ckCompress",
     Kind::kCheckBox,
     "Compactado",
     "Panel1",
     {6, 70, 97, 17},
     kLeft | kTop,
     true,
     true},
    // Whether the frames show the mouse pointer; off as the window starts.
    {"ckCursor", Kind::kCheckBox, "Cursor", "Panel1", {6, 93, 75, 17}, kLeft | kTop, false, true},
    // The progress bar stays at the panel's bottom, stretched to its width.
    {"prog",
     Kind::kProgressBar,
     "",
     "Panel1",
     {6, 358, 73, 17},
     kLeft | kRight | kBottom,
     false,
     false},
}};

// The control named `name`. Names not in the table do not compile.
constexpr const Control& Find(std::string_view name) {
  for (const Control& c : kControls) {
    if (c.name == name) return c;
  }
  throw "no such control";  // only reachable in a constant expression, which then fails
}

// `logical` pixels at `dpi` dots per inch, rounded to the nearest pixel.
constexpr int Scale(int logical, int dpi) {
  const int scaled = logical * dpi;
  return scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96);
}

// The design size of `c`'s parent.
constexpr Rect ParentDesign(const Control& c) {
  if (c.parent.empty()) return {0, 0, kClientWidth, kClientHeight};
  return Find(c.parent).design;
}

namespace detail {

// One axis of the anchor rule: where the control starts and how long it is
// when its parent, `designParent` long as designed, is `parent` long now.
// The start, the length and the gap to the far edge are each scaled to
// `dpi`, so that a control anchored to the far edge meets one stretched to
// it. A control anchored only to the far edge is kept from moving out past
// the near one.
constexpr std::pair<int, int> PlaceAxis(int start, int length, int designParent, int parent,
                                        int dpi, bool nearEdge, bool farEdge) {
  const int farGap = Scale(designParent - start - length, dpi);
  start = Scale(start, dpi);
  length = Scale(length, dpi);
  if (nearEdge && farEdge) return {start, std::max(0, parent - start - farGap)};
  if (farEdge) return {std::max(0, parent - farGap - length), length};
  return {start, length};
}

}  // namespace detail

// Where `c` goes in its parent when that parent is `parentWidth` x
// `parentHeight` pixels, at `dpi` (96: logical pixels).
constexpr Rect Place(const Control& c, int parentWidth, int parentHeight, int dpi = 96) {
  const Rect p = ParentDesign(c);
  const Rect d = c.design;
  const auto [left, width] = detail::PlaceAxis(d.left, d.width, p.width, parentWidth, dpi,
                                               (c.anchors & kLeft) != 0, (c.anchors & kRight) != 0);
  const auto [top, height] = detail::PlaceAxis(d.top, d.height, p.height, parentHeight, dpi,
                                               (c.anchors & kTop) != 0, (c.anchors & kBottom) != 0);
  return {left, top, width, height};
}

// The part of `outer` inside the frame, `frame` pixels wide; empty (zero
// width or height) when the frame fills it.
constexpr Rect InsideFrame(const Rect& outer, int frame) {
  return {outer.left + frame, outer.top + frame, std::max(0, outer.width - 2 * frame),
          std::max(0, outer.height - 2 * frame)};
}

}  // namespace tlvr::form
