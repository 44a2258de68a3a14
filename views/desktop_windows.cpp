#include <windows.h>

#include <QWinEventNotifier>

#include "views/desktop.h"

namespace vornel {

// "MS Shell Dlg" is the system's own dialog face (a substitute the registry names); Qt takes
// the Hangul from the next faces: Malgun Gothic is on every Windows since 7, NanumGothic is
// what a prefix without Windows' fonts (Wine) may have.
QStringList TemplateFontFamilies() {
  return {QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Malgun Gothic"),
          QStringLiteral("NanumGothic")};
}

// 굴림 where Korean Windows has it; Malgun Gothic on the rest.
QStringList PageFontFamilies() {
  return {QStringLiteral("굴림"), QStringLiteral("Gulim"), QStringLiteral("Malgun Gothic"),
          QStringLiteral("NanumGothic")};
}

// The file layers take UTF-8 on Windows and turn it into UTF-16 for the system.
std::string FileNameBytes(const QString& path) {
  return path.toStdString();
}

QString FromSystemText(const std::string& text) {
  return QString::fromStdString(text);
}

ReadyNotifier::ReadyNotifier(int waitable, QObject* parent)
    : QObject(parent), source_(new QWinEventNotifier(LongToHandle(waitable), this)) {
  connect(static_cast<QWinEventNotifier*>(source_), &QWinEventNotifier::activated, this,
          &ReadyNotifier::activated);
}

ReadyNotifier::~ReadyNotifier() = default;

void ReadyNotifier::setEnabled(bool enabled) {
  static_cast<QWinEventNotifier*>(source_)->setEnabled(enabled);
}

}  // namespace vornel
