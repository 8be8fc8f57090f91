/*
 * Keeps a queue of frames by the output offset where each ends; acknowledgements pop it from the
 * front, and Take hands over the rest.
 */
#include "concentrator/server_link/unacknowledged_frames.h"

#include <algorithm>

namespace conc {

void Unacknowledged_Frames::Restart() {
  written_ = 0;
  acknowledged_ = 0;
  frames_.clear();
  events_given_up_ = 0;
  given_up_end_ = 0;
}

void Unacknowledged_Frames::Frame_Written(const TSentValue& value) {
  if (written_ <= acknowledged_) return;  // acknowledged already
  if (frames_.size() >= max_) {
    const Frame& oldest = frames_.front();
    if (oldest.Value.Event) ++events_given_up_;
    // Ends never decrease along the queue, so this one offset covers every frame given up before.
    given_up_end_ = oldest.End;
    frames_.pop_front();
  }
  // Written must have counted this frame first, or its End falls short and it is forgotten too
  // early.
  frames_.push_back({written_, value});
}

void Unacknowledged_Frames::Acknowledged(uint64_t bytes) {
  // With 100 written and 80 acknowledged, 50 leaves 80 and 130 gives 100.
  acknowledged_ = std::max(acknowledged_, std::min(bytes, written_));
  while (!frames_.empty() && frames_.front().End <= acknowledged_) frames_.pop_front();
  // What was given up has reached the server after all.
  if (given_up_end_ <= acknowledged_) events_given_up_ = 0;
}

TUnacknowledged_Values Unacknowledged_Frames::Take() {
  TUnacknowledged_Values owed;
  owed.Values.reserve(frames_.size());
  for (const Frame& f : frames_) owed.Values.push_back(f.Value);
  owed.Events_Given_Up = events_given_up_;
  frames_.clear();
  events_given_up_ = 0;
  given_up_end_ = 0;
  return owed;
}

}  // namespace conc
