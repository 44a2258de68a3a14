/*
 * Joins summary and remedy for display, and builds the two diagnoses that the Linux and Windows
 * code both return; these leave command, user, group and holders empty.
 */
#include "platform/open_diagnosis.h"

namespace vornel {

std::string OpenDiagnosis::Text() const {
  // Without a remedy the separator goes too, so no line break trails.
  return remedy.empty() ? summary : summary + "\n" + remedy;
}

std::string OpenDiagnosis::OneLine() const {
  return remedy.empty() ? summary : summary + "; " + remedy;
}

OpenDiagnosis OpenDiagnosis::NoPort(int error) {
  OpenDiagnosis d;
  d.error = error;
  d.cause = OpenFailureCause::kNoPort;
  d.summary = "no port chosen";
  d.remedy = "choose a port from the list";
  return d;
}

OpenDiagnosis OpenDiagnosis::Gone(const std::string& where, int error) {
  OpenDiagnosis d;
  d.error = error;
  d.cause = OpenFailureCause::kGone;
  d.summary = "the adapter is gone: no device at " + where;
  d.remedy = "plug it in again, or choose another port";
  return d;
}

}  // namespace vornel
