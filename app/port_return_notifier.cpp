#include "app/port_return_notifier.h"

namespace vornel {

PortReturnNotifier::PortReturnNotifier(QObject* parent) : QObject(parent) {
  look_.setSingleShot(true);
  connect(&look_, &QTimer::timeout, this, &PortReturnNotifier::Look);
}

// The notifier goes before the watch whose descriptor it watches.
PortReturnNotifier::~PortReturnNotifier() {
  delete notifier_;
}

bool PortReturnNotifier::Start(const DeviceIdentity& identity, const PortSources& sources,
                               std::string* error) {
  Stop();
  wait_ = PortReturn::Start(identity, sources, error);
  if (!wait_) return false;
  notifier_ = new QSocketNotifier(wait_->fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &PortReturnNotifier::Look);
  // The first look from the event loop, so the owner is never re-entered from Start.
  look_.start(0);
  return true;
}

void PortReturnNotifier::Stop() {
  look_.stop();
  if (notifier_) {
    // Stop may be called from a slot of `returned`, inside the notifier's own event.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  wait_.reset();
}

void PortReturnNotifier::RetrySoon() {
  if (wait_) look_.start(kRetryMs);
}

void PortReturnNotifier::Look() {
  if (!wait_) return;
  if (const std::optional<std::string> name = wait_->Look()) {
    emit returned(QString::fromStdString(*name));
  }
}

}  // namespace vornel
