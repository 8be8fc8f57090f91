/*
 * Start, Step and Finish report through SetProgress, which caps the fraction at 1 before the
 * listener gets it.
 */
#include "setup/model/progress_updater.h"

#include <algorithm>

namespace setup {

void TProgressUpdater::Start() {
  Running = true;
  SetProgress(0);
}

void TProgressUpdater::SetSteps(int count, float span) { StepSize = span / static_cast<float>(std::max(count, 1)); }

void TProgressUpdater::Step() {
  Running = true;
  SetProgress(Progress + StepSize);
}

void TProgressUpdater::SetProgress(float value) {
  Progress = std::min(value, 1.0f);
  DoProgress(Progress);
}

void TProgressUpdater::DoProgress(float value) {
  if (OnProgress) OnProgress(*this, value);
}

void TProgressUpdater::Finish() {
  // Cleared before the report, so a listener receiving the 0 already finds the run finished.
  Running = false;
  SetProgress(0);
}

}  // namespace setup
