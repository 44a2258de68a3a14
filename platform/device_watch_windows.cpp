// An event object set by a thread that keeps a message-only window for WM_DEVICECHANGE:
// any device interface arriving or leaving, a COM port's included. A port that Wine or a
// driver maps without telling anyone sends nothing, so the thread also sets the event every
// few seconds: the owner looks again at what is listed, which costs a registry read.
#include <windows.h>
// After windows.h, which it needs.
#include <dbt.h>

#include <thread>

#include "platform/device_watch.h"
#include "platform/error_text.h"

namespace vornel {

namespace {

constexpr DWORD kLookAgainMs = 2000;
constexpr wchar_t kClassName[] = L"VornelDeviceWatch";

LRESULT CALLBACK WatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE &&
      (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE ||
       wParam == DBT_DEVNODES_CHANGED)) {
    if (auto* ready = reinterpret_cast<HANDLE>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      SetEvent(ready);
    }
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

struct DeviceWatch::Impl {
  ~Impl() {
    if (thread.joinable()) {
      SetEvent(stop);
      thread.join();
    }
    if (stop != nullptr) CloseHandle(stop);
    if (ready != nullptr) CloseHandle(ready);
  }

  void Run() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WatchProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);  // fails harmlessly when another watch registered it
    HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    HDEVNOTIFY notify = nullptr;
    if (window != nullptr) {
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ready));
      DEV_BROADCAST_DEVICEINTERFACE_W filter{};
      filter.dbcc_size = sizeof filter;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      notify = RegisterDeviceNotificationW(window, &filter,
                                           DEVICE_NOTIFY_WINDOW_HANDLE |
                                               DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    }
    for (;;) {
      const DWORD woke = MsgWaitForMultipleObjects(1, &stop, FALSE, kLookAgainMs, QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_TIMEOUT) {
        SetEvent(ready);
        continue;
      }
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    if (notify != nullptr) UnregisterDeviceNotification(notify);
    if (window != nullptr) DestroyWindow(window);
  }

  HANDLE ready = nullptr;  // manual reset: set until the owner drains
  HANDLE stop = nullptr;
  std::thread thread;
  std::string source = "windows";
};

DeviceWatch::DeviceWatch() : impl_(std::make_unique<Impl>()) {}
DeviceWatch::~DeviceWatch() = default;

int DeviceWatch::fd() const {
  return HandleToLong(impl_->ready);
}

const std::string& DeviceWatch::deviceEventSource() const {
  return impl_->source;
}

std::unique_ptr<DeviceWatch> DeviceWatch::Open(const std::string&, std::string* error) {
  std::unique_ptr<DeviceWatch> watch(new DeviceWatch());
  Impl& impl = *watch->impl_;
  impl.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl.ready == nullptr || impl.stop == nullptr) {
    if (error) *error = "device events: " + SystemErrorText(static_cast<int>(GetLastError()));
    return nullptr;
  }
  impl.thread = std::thread([&impl] { impl.Run(); });
  return watch;
}

std::vector<DeviceChange> DeviceWatch::Drain() {
  // Windows tells that something changed, not what: the owner looks at the list itself.
  ResetEvent(impl_->ready);
  return {};
}

}  // namespace vornel
