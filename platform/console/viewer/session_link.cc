/*
 * Connects a map session host to the Qt event loop and forwards its observer callbacks to an
 * attached MapWindow. Open creates the link first, so it can be passed as the host's observer,
 * then watches the host's descriptor and calls Process when it is readable. Map and application
 * changes only set flags and start a zero-delay single-shot timer, so a burst of them ends in one
 * Refresh. After End, neither descriptor activity nor action requests reach the host.
 */
#include "platform/console/viewer/session_link.h"

#include <QSocketNotifier>

#include "platform/console/viewer/map_window.h"

namespace console::viewer {

std::unique_ptr<SessionLink> SessionLink::Open(const std::string& map_name, bool read_only, bool start_applications,
                                               os::Status* status) {
  // The link must exist before the host, because the host is opened with it as its observer.
  std::unique_ptr<SessionLink> link(new SessionLink);
  link->host_ = map::SessionHost::Open(map_name, read_only, start_applications, link.get(), status);
  // The link is destroyed here; its destructor's End returns at once because host_ is null.
  if (!link->host_) return nullptr;
  link->notifier_ = new QSocketNotifier(link->host_->Descriptor(), QSocketNotifier::Read, link.get());
  connect(link->notifier_, &QSocketNotifier::activated, link.get(), [raw = link.get()] {
    if (!raw->ended_) raw->host_->Process();
  });
  // A single-shot timer with zero interval fires once after the current events are handled,
  // however often start is called before then.
  link->refresh_.setSingleShot(true);
  link->refresh_.setInterval(0);
  connect(&link->refresh_, &QTimer::timeout, link.get(), &SessionLink::Refresh);
  return link;
}

SessionLink::~SessionLink() { End(true); }

void SessionLink::Attach(MapWindow* window) {
  window_ = window;
  // Once the window is destroyed, window_ is cleared, so later callbacks and refreshes skip it.
  connect(window, &QObject::destroyed, this, [this] { window_ = nullptr; });
  window->SetActionSender([this](const std::string& application, const std::string& action,
                                 const std::string& menu_item, const std::vector<OVwObjectId>& selections,
                                 std::string* why) {
    if (ended_) {
      *why = "the map session has ended";
      return false;
    }
    return host_->SendAction(application, action, menu_item, selections, why);
  });
  // Set so that the first Refresh shows the whole map, not just the applications.
  map_changed_ = true;
  Refresh();
}

void SessionLink::End(bool normal_end) {
  // End runs at most once, whether called explicitly or from the destructor.
  if (ended_ || !host_) return;
  ended_ = true;
  refresh_.stop();
  if (notifier_) notifier_->setEnabled(false);
  host_->End(normal_end);
}

void SessionLink::SymbolStatusChanged(OVwSymbolId symbol, OVwObjectId, int status) {
  // A symbol the window does not show yet is news of the map itself.
  if (window_ && !window_->SetSymbolStatus(symbol, status)) MapChanged();
}

void SessionLink::MapChanged() {
  map_changed_ = true;
  refresh_.start();
}

void SessionLink::ApplicationsChanged() { refresh_.start(); }

void SessionLink::Refresh() {
  if (!window_ || ended_) return;
  if (map_changed_) {
    map_changed_ = false;
    window_->SetMap(host_->Map());
  }
  window_->SetApplications(host_->Applications());
}

}  // namespace console::viewer
