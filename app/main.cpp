#include "app/vornel_app.h"

int main(int argc, char** argv) {
  vornel::CVornelApp app(argc, argv);
  return app.InitInstance();
}
