#include "res/resources.h"

namespace vornel::res {

QString IconPath() {
  return QStringLiteral(":/vornel/vornel.png");
}

}  // namespace vornel::res
