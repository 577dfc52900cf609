/*
 * Connects to the map session and its object database, looks up the alert-enabled and
 * device-status fields and the open map, then paints every node once and afterwards one node per
 * WM_STATUS_CHANGED message that reaches a hidden window. Run fills a static Painter and stores
 * its address through RunningPainter before the window exists, and the window procedure reads it
 * from there. PaintAllNodes lists the nodes with a one-binding boolean filter and hands each to
 * PaintNode, which copies the node's device status onto its symbols. A map without write
 * permission ends the run with 0 before any callback or window is set up.
 */
#include "openview/mappainter/mappainter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log/log.h"

namespace mappainter {

namespace {

// The console's message catalogue holds the name of the field that marks
// nodes.
constexpr int kNodeFieldSet = 1;
// Together with kNodeFieldSet, the catalogue entry that PaintAllNodes asks for, along with the
// text "isNode", to get the node-marking field's name.
constexpr int kNodeFieldMessage = 4013;

// The painter the window procedure works for: the running program's.
Painter*& RunningPainter() {
  // Null until Run has the fields and the map; the window procedure ignores status messages while
  // it is null.
  static Painter* painter = nullptr;
  return painter;
}

// Registered for the end of the map session: drops the action callback, closes the log and exits
// the process at once, so Run's own return is not reached in that case.
void EndOfSession(void* /*user_data*/, int /*event*/, OVwBoolean normal_end) {
  OVwRemoveActionCallback(nullptr);
  CloseLog();
  std::exit(normal_end ? 0 : 1);
}

// Joins the running map session and its object database, where the nodes
// and their fields are.
bool ConnectToMap() { return _OVwInit(kOVwInterfaceVersion) >= 0 && OVwDbInit() == 0; }

// Only positive results from GetMessageA continue: 0 (WM_QUIT, posted on WM_DESTROY) and -1 (an
// error) both end the loop.
void RunMessageLoop() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

// Nothing is cached: each call reads the node's alert flag and status again, so a message only has
// to name the node and this picks up the latest value written to the database.
void PaintNode(const Painter& painter, OVwObjectId object) {
  if (!OVwDbGetFieldBooleanValue(object, painter.alert_enabled)) return;
  const int status = OVwDbGetFieldEnumByValue(object, painter.device_status);
  // 1 is no news: the symbols keep what they show. Below 0 the status could
  // not be read.
  if (status == kOVwStatusUnknown || status < 0) return;
  // The symbol list is freed below on every path that got one, including after a failed set.
  OVwSymbolList* symbols = OVwGetSymbolsByObject(painter.map, object);
  if (symbols == nullptr) return;
  for (int i = 0; i < symbols->count; ++i) {
    // A failed set stops the remaining symbols: a node with three symbols whose second fails keeps
    // the old status on the second and third.
    if (OVwSetStatusOnSymbol(painter.map, symbols->symbols[i].symbol_id, status) < 0) break;
  }
  OVwFreeSymbolList(symbols);
}

void PaintAllNodes(const Painter& painter) {
  // The filter is a single hand-built binding, isNode == true; the binding and its value are freed
  // on every path after they exist.
  const OVwFieldId is_node = OVwDbFieldNameToFieldId(_ovwstringMsg(kNodeFieldSet, kNodeFieldMessage, "isNode"));
  if (OVwIsIdNull(is_node)) {
    WriteLog("Zorv Manager : Couldn't get Field ID.");
    return;
  }
  // calloc zeroes the binding and the value, so members not set below start empty.
  auto* binding = static_cast<OVwFieldBinding*>(std::calloc(1, sizeof(OVwFieldBinding)));
  if (binding == nullptr) {
    WriteLog("Zorv Manager : Couldn't allocate for field binding, Not enough memory");
    return;
  }
  auto* value = static_cast<OVwFieldValue*>(std::calloc(1, sizeof(OVwFieldValue)));
  if (value == nullptr) {
    WriteLog("Zorv Manager : Couldn't allocate for field value, Not enough memory");
    std::free(binding);
    return;
  }
  value->is_list = FALSE;
  value->field_type = kOVwBooleanField;
  value->un.bool_val = TRUE;
  binding->field_id = is_node;
  binding->field_val = value;

  // The 1 is the number of bindings in the filter: only objects whose isNode is true come back.
  OVwObjectIdList* nodes = OVwDbListObjectsByFieldValues(1, binding);
  if (nodes != nullptr) {
    for (int i = 0; i < nodes->count; ++i) {
      const char* name = OVwDbObjectIdToSelectionName(nodes->object_ids[i]);
      // The match is a substring, so any selection name with "REMOVED" anywhere in it is skipped,
      // as is a node without a name.
      if (name == nullptr || std::strstr(name, "REMOVED") != nullptr) continue;
      PaintNode(painter, nodes->object_ids[i]);
    }
    OVwDbFreeObjectIdList(nodes);
  }
  std::free(value);
  std::free(binding);
}

// Runs on the loop's thread; a sender using SendMessageA waits until this returns, so painting a
// node delays that sender.
LRESULT CALLBACK MapPainterWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_STATUS_CHANGED:
      // wParam carries the object ID unchanged; the sender puts it there with static_cast<WPARAM>.
      if (const Painter* painter = RunningPainter()) PaintNode(*painter, static_cast<OVwObjectId>(wparam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

// The class must be registered before CreateWindowExA can create a window of kWindowClass by name.
HWND CreatePainterWindow() {
  WNDCLASSA window_class{};
  window_class.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = MapPainterWndProc;
  window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // COLOR_WINDOW + 1 is the Win32 way to give a system colour as a class brush.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  window_class.lpszMenuName = nullptr;
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassA(&window_class) == 0) return nullptr;
  // Never shown: it is there to be found and sent to.
  return CreateWindowExA(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL, 0, 0,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
}

// Order matters: connect, resolve both fields, get the map, check it is writable, register the
// end-of-session callback, publish the painter, create the window, paint all nodes, then loop.
// Every early return closes the log.
int Run(int /*argc*/, char** /*argv*/) {
  OpenLog("MapPainter.log");
  if (!ConnectToMap()) {
    WriteLog("Zorv Manager : OVwInit failed.");
    // Started by hand with no map session to serve: say what it is.
    std::fprintf(stderr,
                 "MapPainter is a map application of the console, started by the map session (ovw, or \"ovmap "
                 "serve MAP\"): %s\n",
                 OVwErrorMsg(OVwError()));
    CloseLog();
    return -1;
  }
  // Static, so the address stored in RunningPainter stays valid for as long as the window can
  // receive messages.
  static Painter painter;
  painter.alert_enabled = OVwDbFieldNameToFieldId(kAlertEnabledField);
  if (OVwIsIdNull(painter.alert_enabled)) {
    WriteLog("Zorv Manager : Could not get Field ID for IsZorvAlertEnabled");
    CloseLog();
    return -1;
  }
  painter.device_status = OVwDbFieldNameToFieldId(kDeviceStatusField);
  if (OVwIsIdNull(painter.device_status)) {
    WriteLog("Zorv Manager : Couldn't get Field ID for Zorv Device Status");
    CloseLog();
    return -1;
  }
  painter.map = OVwGetMapInfo();
  if (painter.map == nullptr) {
    WriteLog("Zorv Manager : OVwGetMapInfo failed: %s", OVwErrorMsg(OVwError()));
    CloseLog();
    return -1;
  }
  // A map opened without write permission cannot take status changes: the map info is freed and
  // the program ends with 0 before anything is registered.
  if (painter.map->permission != kOVwMapReadWrite) {
    OVwFreeMapInfo(painter.map);
    painter.map = nullptr;
    CloseLog();
    return 0;
  }
  // Registered only once the map is known to be writable, so a read-only run registers nothing.
  if (OVwAddCallback(kOVwEndSession, nullptr, EndOfSession, nullptr) < 0) {
    WriteLog("Zorv Manager : OVwAddCallback failed: %s", OVwErrorMsg(OVwError()));
    CloseLog();
    return -1;
  }
  RunningPainter() = &painter;
  if (CreatePainterWindow() == nullptr) {
    WriteLog("Zorv Manager : Couldn't create the window (error %u)", static_cast<unsigned>(GetLastError()));
    CloseLog();
    return -1;
  }
  // Painted after the window exists: a WM_STATUS_CHANGED sent meanwhile waits for the message loop
  // instead of finding no window.
  PaintAllNodes(painter);
  RunMessageLoop();
  CloseLog();
  // Reached only when the loop ends by itself (WM_QUIT or a GetMessageA error).
  return 1;
}

}  // namespace mappainter
