#include <QAction>
#include <QKeySequence>

#include "app/system_menu.h"

namespace vornel {

QMenu* AppendSystemMenuItem(QWidget* dialog, const QString& text, unsigned id,
                            std::function<void(unsigned)> chosen) {
  auto* menu = new QMenu(dialog);
  menu->setSeparatorsCollapsible(false);
  menu->addSeparator();
  QAction* item = menu->addAction(text);
  item->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
  item->setShortcutContext(Qt::WindowShortcut);
  dialog->addAction(item);
  QObject::connect(item, &QAction::triggered, dialog,
                   [id, chosen = std::move(chosen)] { chosen(id); });
  return menu;
}

std::optional<unsigned> SystemMenuCommand(const QByteArray&, void*, unsigned) {
  return {};
}

}  // namespace vornel
