#pragma once
// A value sink that keeps what a decoder handed over, for the decoder
// tests and the fuzz harnesses: the decoded records themselves, without
// an image to store them into. Every value counts as stored.

#include <mutex>
#include <span>
#include <vector>

#include "concentrator/image/value_store.h"

namespace testing_support {

class Recording_Value_Sink final : public conc::Value_Sink {
 public:
  void Store(std::span<const conc::Decoded_Value> values, std::span<conc::Store_Result> results) override {
    std::lock_guard lock(mutex_);
    values_.insert(values_.end(), values.begin(), values.end());
    ++batches_;
    for (conc::Store_Result& r : results) r = conc::Store_Result::Stored;
  }
  std::vector<conc::Decoded_Value> Values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  // How many batches the decoder handed over.
  size_t Batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
    batches_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<conc::Decoded_Value> values_;
  size_t batches_ = 0;
};

}  // namespace testing_support
