// Where the compiled-in resources are found.
#pragma once

#include <QString>

namespace vornel::res {

// The application icon (icon 128).
QString IconPath();

}  // namespace vornel::res
