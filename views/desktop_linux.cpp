#include <QFile>
#include <QSocketNotifier>

#include "views/desktop.h"

namespace vornel {

// Debian's Korean sans-serif (fonts-nanum) at the heights and weights the pages ask for.
QStringList TemplateFontFamilies() {
  return {QStringLiteral("NanumGothic"), QStringLiteral("Sans Serif")};
}

QStringList PageFontFamilies() {
  return {QStringLiteral("NanumGothic")};
}

std::string FileNameBytes(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString FromSystemText(const std::string& text) {
  return QString::fromLocal8Bit(text);
}

ReadyNotifier::ReadyNotifier(int waitable, QObject* parent)
    : QObject(parent), source_(new QSocketNotifier(waitable, QSocketNotifier::Read, this)) {
  connect(static_cast<QSocketNotifier*>(source_), &QSocketNotifier::activated, this,
          &ReadyNotifier::activated);
}

ReadyNotifier::~ReadyNotifier() = default;

void ReadyNotifier::setEnabled(bool enabled) {
  static_cast<QSocketNotifier*>(source_)->setEnabled(enabled);
}

}  // namespace vornel
