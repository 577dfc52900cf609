// MapPainter: a map application of the operator's map session. For every
// node whose "IsZorvAlertEnabled" is true it sets the status of the node's
// symbols on the open map to the node's "Zorv Device Status" (the console's
// status codes, which MapSync keeps up to date): all nodes once at start,
// then one node each time MapSync sends WM_STATUS_CHANGED to its hidden
// window of class "MapPainterAppClass".
//
// It logs to MapPainter.log. One thread: the session's callbacks and the
// messages MapSync sends arrive through its message loop.
#pragma once

#include "platform/console/ovw.h"
#include "platform/winmsg/winuser.h"

namespace mappainter {

inline constexpr const char* kAlertEnabledField = "IsZorvAlertEnabled";
inline constexpr const char* kDeviceStatusField = "Zorv Device Status";
inline constexpr const char* kWindowClass = "MapPainterAppClass";
inline constexpr const char* kWindowTitle = "Zorv Map Manager Application";
// wParam: the object ID of the node to repaint.
inline constexpr UINT WM_STATUS_CHANGED = WM_USER + 2;

// What a run works with: the two fields and the open map (owned).
struct Painter {
  OVwFieldId alert_enabled = kOVwNullFieldId;
  OVwFieldId device_status = kOVwNullFieldId;
  OVwMapInfo* map = nullptr;
};

// Paints one node: when its "IsZorvAlertEnabled" is true and its device
// status is not 1 (unknown: the symbols keep what they show), every symbol
// of the node on the map gets that status, in list order, up to the first
// that cannot be set.
void PaintNode(const Painter& painter, OVwObjectId object);

// Paints every node (the objects whose "isNode" is true) whose selection name
// exists and does not contain "REMOVED", in list order.
void PaintAllNodes(const Painter& painter);

// The hidden window's procedure: WM_STATUS_CHANGED repaints the node in
// wParam (with the painter of the running program) and gives 0; WM_DESTROY
// ends the message loop.
LRESULT CALLBACK MapPainterWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Registers the window class and creates the hidden window; NULL on failure.
HWND CreatePainterWindow();

// The whole program: returns the exit code (-1 start-up failed, 0 the map
// may not be changed, 1 the message loop ended). The end of the map session
// ends the process from its callback (0 normal end, 1 otherwise).
int Run(int argc, char** argv);

}  // namespace mappainter
