// Waits in the window's event loop for a lost device to come back, on the device watch's
// descriptor (a QSocketNotifier): no timer runs while nothing happens.
//
// UI thread only.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

#include "platform/port_info.h"
#include "platform/port_return.h"

namespace vornel {

class PortReturnNotifier : public QObject {
  Q_OBJECT

 public:
  // After a failed reopening of a device that is there, the next try comes this late
  // (unless an event comes first): the device may still be settling.
  static constexpr int kRetryMs = 1000;

  explicit PortReturnNotifier(QObject* parent = nullptr);
  ~PortReturnNotifier() override;

  // Starts waiting for the device; `returned` follows, from the event loop, as soon as it
  // is listed (at once when it already is). False with error when no watch can be had.
  bool Start(const DeviceIdentity& identity, const PortSources& sources, std::string* error);
  // Stops waiting; no `returned` follows.
  void Stop();
  bool IsWaiting() const { return wait_ != nullptr; }
  // The device was listed but could not be opened: look again a little later as well as
  // on the next event.
  void RetrySoon();

 signals:
  void returned(const QString& name);

 private:
  void Look();

  std::unique_ptr<PortReturn> wait_;
  QSocketNotifier* notifier_ = nullptr;  // a child of ours
  QTimer look_;
};

}  // namespace vornel
