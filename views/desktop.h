// What the window's code meets differently on each desktop system: the faces of its fonts,
// how a file name and the system's texts are spelled, and how the UI thread hears that a
// worker's waitable is ready. One file per system (desktop_linux.cpp, desktop_windows.cpp).
//
// UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <string>

namespace vornel {

// The dialog templates' font: the system's dialog face, then Korean faces for the Hangul.
QStringList TemplateFontFamilies();
// The detail view's face, "굴림", then what takes its place where it cannot be had.
QStringList PageFontFamilies();

// A file name chosen in the window as the program's file layers take it.
std::string FileNameBytes(const QString& path);
// A text that the program's lower layers made (an error, a path) as the window shows it.
QString FromSystemText(const std::string& text);

// Emits activated() on the UI thread whenever `waitable` is ready: a descriptor that is
// readable, or an event object that is signalled (WakeSignal::waitable()). Level-triggered:
// the handler clears what it has taken, else it is called again.
class ReadyNotifier : public QObject {
  Q_OBJECT

 public:
  ReadyNotifier(int waitable, QObject* parent);
  ~ReadyNotifier() override;
  void setEnabled(bool enabled);

 signals:
  void activated();

 private:
  QObject* source_;  // the system's notifier, our child
};

}  // namespace vornel
