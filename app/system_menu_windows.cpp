#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "app/system_menu.h"

namespace vornel {

namespace {

// Takes the item's WM_SYSCOMMAND for the dialog's window; it goes with the dialog.
class SystemCommandFilter : public QObject, public QAbstractNativeEventFilter {
 public:
  SystemCommandFilter(QWidget* dialog, unsigned id, std::function<void(unsigned)> chosen)
      : QObject(dialog), dialog_(dialog), id_(id), chosen_(std::move(chosen)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~SystemCommandFilter() override {
    if (QCoreApplication::instance() != nullptr) {
      QCoreApplication::instance()->removeNativeEventFilter(this);
    }
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_SYSCOMMAND || (msg->wParam & 0xFFF0U) != id_ ||
        msg->hwnd != reinterpret_cast<HWND>(dialog_->winId())) {
      return false;
    }
    chosen_(static_cast<unsigned>(msg->wParam));
    *result = 0;
    return true;
  }

 private:
  QWidget* dialog_;
  unsigned id_;
  std::function<void(unsigned)> chosen_;
};

}  // namespace

QMenu* AppendSystemMenuItem(QWidget* dialog, const QString& text, unsigned id,
                            std::function<void(unsigned)> chosen) {
  // winId() makes the native window now, so that its menu can be had.
  HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(dialog->winId()), FALSE);
  if (menu == nullptr) return nullptr;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, id, reinterpret_cast<const wchar_t*>(text.utf16()));
  new SystemCommandFilter(dialog, id, std::move(chosen));
  return nullptr;
}

}  // namespace vornel
