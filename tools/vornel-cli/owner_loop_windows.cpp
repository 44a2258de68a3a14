// WaitForMultipleObjects on the console's stop event and the watched event handles.
#include <windows.h>

#include "platform/console_stop.h"
#include "platform/error_text.h"
#include "tools/vornel-cli/owner_loop.h"

namespace vornel::cli {

struct OwnerLoop::Stop {
  // Null until Start() succeeds. RunOnce() waits on it, so Start() has to come first.
  HANDLE event = nullptr;
};

OwnerLoop::OwnerLoop() : stop_(std::make_unique<Stop>()) {}
OwnerLoop::~OwnerLoop() = default;

std::string OwnerLoop::Start() {
  const int event = OpenConsoleStopEvent();
  if (event == -1) {
    return "console events: " + SystemErrorText(static_cast<int>(GetLastError()));
  }
  stop_->event = LongToHandle(event);
  return {};
}

OwnerLoop::Turn OwnerLoop::RunOnce(std::string* error) {
  // The stop event takes index 0. The wait reports the lowest signalled index, so a stop wins over
  // objects that are ready at the same moment.
  std::vector<HANDLE> handles{stop_->event};
  // Watched handles are kept as int. Windows handles have only 32 significant bits, so the
  // conversion there and back loses nothing.
  for (const auto& w : watched_) handles.push_back(LongToHandle(w.first));
  if (handles.size() > MAXIMUM_WAIT_OBJECTS) {
    if (error) *error = "WaitForMultipleObjects: too many objects to wait on";
    return Turn::kFailed;
  }
  DWORD timeout = INFINITE;
  if (const std::optional<Clock::duration> left = Sleep()) {
    // Rounded up: 0.4 ms cut down to 0 would make the loop spin until the timer is due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
    // Capped one below INFINITE, so that a very distant timer cannot turn into a wait without end.
    timeout = static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
  }
  const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                            FALSE, timeout);
  if (woke == WAIT_FAILED) {
    if (error) {
      *error = "WaitForMultipleObjects: " + SystemErrorText(static_cast<int>(GetLastError()));
    }
    return Turn::kFailed;
  }
  if (woke == WAIT_TIMEOUT) return Turn::kRan;
  if (woke == WAIT_OBJECT_0) return Turn::kStopAsked;
  // The wait names the first ready handle only: each of the others is asked too.
  std::vector<int> ready;
  for (std::size_t i = 1; i < handles.size(); ++i) {
    if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) ready.push_back(HandleToLong(handles[i]));
  }
  // Handlers run only after every handle has been tested. RunReady() looks each one up again, so
  // an object that an earlier handler unwatched is skipped.
  for (const int waitable : ready) RunReady(waitable);
  return Turn::kRan;
}

}  // namespace vornel::cli
