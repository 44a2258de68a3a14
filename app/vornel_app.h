// The application object: starts the main dialog and ends with it.
#pragma once

#include <QApplication>

#include "app/start_options.h"

namespace vornel {

class CVornelApp : public QApplication {
  Q_OBJECT

 public:
  // The application's name stays the executable's file name; it is the message boxes'
  // caption.
  CVornelApp(int& argc, char** argv);

  // Runs the main dialog modally, with the command line's choices made once it shows;
  // the program's exit status.
  int InitInstance(const StartOptions& options = {});
};

}  // namespace vornel
