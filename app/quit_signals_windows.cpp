#include "app/quit_signals.h"

namespace vornel {

// A window program has no console to be interrupted from; what stops it is WM_CLOSE or the
// end of the session, which Qt turns into closing the dialog.
void PrepareQuitSignals() {}

struct QuitSignals::Listener {};

QuitSignals::QuitSignals(std::function<void()> /*onQuit*/) {}

QuitSignals::~QuitSignals() = default;

}  // namespace vornel
