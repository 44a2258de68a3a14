#include "platform/error_text.h"

#include <system_error>

namespace vornel {

std::string SystemErrorText(int code) {
  return std::generic_category().message(code);
}

}  // namespace vornel
