// The dialog's extra system menu item. Windows: the window's own system menu, its choice
// coming back as WM_SYSCOMMAND. Linux window managers own that menu: the same item stands in
// a menu the dialog opens on a right click, and Alt+A chooses it.
//
// UI thread only.
#pragma once

#include <QByteArray>
#include <QMenu>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace vornel {

// Appends a separator and the item `text` with command `id` (low four bits clear). Linux:
// `chosen(id)` runs when it is chosen, and the stand-in menu is returned (the dialog opens
// it on a right click). Windows: nullptr; the choice comes back through the dialog's
// nativeEvent (SystemMenuCommand below) and `chosen` is not called.
QMenu* AppendSystemMenuItem(QWidget* dialog, const QString& text, unsigned id,
                            std::function<void(unsigned)> chosen);

// For the dialog's nativeEvent: the command of a system menu choice among the native
// messages it is given (Windows' WM_SYSCOMMAND), else nothing. The item's own commands are
// those with the low four bits of `id` cleared.
std::optional<unsigned> SystemMenuCommand(const QByteArray& eventType, void* message, unsigned id);

}  // namespace vornel
