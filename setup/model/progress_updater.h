#pragma once
// The progress of a long load, save or grid fill, as a fraction from 0 to
// 1, reported to one listener (the front end's progress bar). A file
// format owns one: Start at the beginning, SetSteps and Step per item,
// Finish at the end. An operation that stopped early leaves it running,
// which the front end reads as failure. GUI thread only.

#include <functional>

namespace setup {

class TProgressUpdater {
 public:
  using TProgressEvent = std::function<void(TProgressUpdater& sender, float value)>;

  // Running true, progress 0; reported.
  void Start();
  // Each step adds span / count; a count below 1 counts as 1.
  void SetSteps(int count, float span);
  // Running true; progress + StepSize, never above 1; reported.
  void Step();
  // Progress = the smaller of value and 1 (a value below 0 is kept);
  // reported.
  void SetProgress(float value);
  // Calls the listener, when there is one.
  void DoProgress(float value);
  // Running false, progress 0; reported.
  void Finish();
  bool IsRunning() const { return Running; }
  bool IsFinished() const { return !Running; }

  bool Running = true;
  float StepSize = 0;
  float Progress = 0;
  TProgressEvent OnProgress;
};

}  // namespace setup
