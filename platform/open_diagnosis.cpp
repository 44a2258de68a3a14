#include "platform/open_diagnosis.h"

namespace vornel {

std::string OpenDiagnosis::Text() const {
  return remedy.empty() ? summary : summary + "\n" + remedy;
}

std::string OpenDiagnosis::OneLine() const {
  return remedy.empty() ? summary : summary + "; " + remedy;
}

}  // namespace vornel
