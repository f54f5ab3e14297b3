// CCtrlBar: a pane docked at one edge of the main frame that hosts one view.
// A pane at the top or the bottom is as wide as the frame and can be made
// taller or shorter by dragging its inner edge (the 5 pixels facing the
// centre of the frame); it never gets lower than 12 pixels. A pane at the
// right starts where the register list's columns end.
//
// The heights are kept by the pane views ("Top Height", "Bottom Height").
#pragma once

#include <cstdint>

#include "platform/ui/frame.h"
#include "platform/ui/view.h"

namespace varnex::shell {

class CCtrlBar {
 public:
  enum class Align { Top, Bottom, Right };
  static constexpr int32_t kStretch = 32767;
  static constexpr int32_t kMinHeight = 12;
  static constexpr int32_t kEdge = 5;

  CCtrlBar();
  ~CCtrlBar();
  CCtrlBar(const CCtrlBar&) = delete;
  CCtrlBar& operator=(const CCtrlBar&) = delete;

  // Docks the pane at the edge; rect gives the initial size only. False when
  // the frame refused it.
  bool Create(platform::ui::Frame& frame, Align align, const platform::ui::Rect& rect, uint32_t id);
  HWND GetSafeHwnd() const { return m_hWnd; }
  // Removes the pane and the view in it.
  void Destroy();

  // (width, height) when not stretching; a stretched dimension is 32767.
  platform::ui::Size CalcFixedLayout(bool stretch, bool horizontal) const;
  int32_t Height() const { return m_nHeight; }
  int32_t Width() const { return m_nWidth; }
  // A new height of a horizontal pane (at least 12 pixels); the frame lays
  // out again.
  void SetHeight(int32_t height);
  // The height the pane was given (made, dragged, or set by the frame's own
  // splitter), which FitHeight lends out but keeps.
  int32_t WantedHeight() const { return m_nWanted; }
  // A horizontal pane shown at its wanted height, or at most `most` pixels
  // (at least 12) while the frame is too low for it.
  void FitHeight(int32_t most);
  // The pane is shown lower than its wanted height.
  bool Lent() const { return m_nFitted != 0; }
  // The right pane's left edge: the register list's width (0: none).
  void SetLeftEdge(int32_t x);
  // The least width SetLeftEdge leaves the pane (0: none).
  void SetMinimumWidth(int32_t width) { m_nMinWidth = width; }
  bool IsDragging() const { return m_bDragging != 0; }

  // Mouse over a horizontal pane, y in the pane's pixels; what a drag does.
  void OnMouseMove(int32_t y);
  void OnLButtonDown(int32_t y);
  void OnLButtonUp();
  bool OverEdge(int32_t y) const;

 private:
  LRESULT WindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

  platform::ui::Frame* m_pFrame = nullptr;
  HWND m_hWnd = nullptr;
  uint32_t m_nId = 0;
  int32_t m_bDragging = 0;
  int32_t m_bHorizontal = 0;
  int32_t m_bTop = 0;
  int32_t m_bSizingCursor = 0;
  int32_t m_nWidth = 0, m_nHeight = 0;
  int32_t m_nWanted = 0, m_nFitted = 0;
  int32_t m_nLeftEdge = 0;
  int32_t m_nMinWidth = 0;
  platform::ui::WindowProc m_defaultProc;
};

}  // namespace varnex::shell
