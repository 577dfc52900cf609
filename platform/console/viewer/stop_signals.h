// SIGTERM and SIGINT for a Qt program: the signals are blocked and read from
// a signalfd in the event loop, so that a stop ends the program through its
// ordinary path (its windows close, its session ends normally) instead of
// killing it in the middle of a call.
#pragma once

#include <QObject>

#include "platform/base/os.h"
#include "platform/base/status.h"

class QSocketNotifier;

namespace console::viewer {

class StopSignals : public QObject {
  Q_OBJECT

 public:
  // Blocks SIGTERM and SIGINT for the process; call it before any thread
  // starts (before the QApplication), so that no thread takes them.
  static os::Status Block();

  // Watches for them (after Block and once a QCoreApplication exists).
  explicit StopSignals(QObject* parent = nullptr);
  // Whether the signalfd could be made; *why when not.
  bool ok(os::Status* why) const;

 signals:
  void stopRequested(int signal_number);

 private:
  void Read();

  os::UniqueFd fd_;
  os::Status status_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace console::viewer
