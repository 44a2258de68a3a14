#include <windows.h>

#include "app/system_menu.h"

namespace vornel {

QMenu* AppendSystemMenuItem(QWidget* dialog, const QString& text, unsigned id,
                            std::function<void(unsigned)> /*chosen*/) {
  // winId() makes the native window now, so that its menu can be had.
  HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(dialog->winId()), FALSE);
  if (menu == nullptr) return nullptr;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, id, reinterpret_cast<const wchar_t*>(text.utf16()));
  return nullptr;
}

std::optional<unsigned> SystemMenuCommand(const QByteArray& eventType, void* message, unsigned id) {
  if (eventType != "windows_generic_MSG") return {};
  const MSG* msg = static_cast<const MSG*>(message);
  if (msg->message != WM_SYSCOMMAND || (msg->wParam & 0xFFF0U) != (id & 0xFFF0U)) return {};
  return static_cast<unsigned>(msg->wParam);
}

}  // namespace vornel
