#pragma once
// A small binary device image assembled by hand, word by word, for the
// tests of the image walk and of whatever receives an image.

#include <vector>

#include "setup/formats/binary_setup_image.h"
#include "setup/model/setup_constants.h"

namespace testing_support {

// The smallest extended image with a modem block: firmware 1203, five
// ports, one device with one object, no formula, an empty name (length 0
// and a pad byte) and a tail that starts with the bzip2 signature.
inline setup::ImageWords ExtendedImage() {
  setup::ImageWords w(setup::kImageHeaderWords);
  w[9] = 1203;
  w[21] = 0;
  w[22] = 3;
  w[23] = 0x0500;
  w[24] = 2;
  w[25] = 1;
  w[26] = 0;
  w.resize(w.size() + setup::kModemBlockWords + 5 * setup::kPortRecordWords);
  setup::ImageWords device(setup::kDeviceRecordWords);
  device[0] = 1;
  w.insert(w.end(), device.begin(), device.end());
  setup::ImageWords formula_device(setup::kDeviceRecordWords);
  formula_device[1] = 0x0100;
  formula_device[5] = 0xFFFF;
  w.insert(w.end(), formula_device.begin(), formula_device.end());
  w.resize(w.size() + setup::kObjectRecordWords);
  w.push_back(1);  // name stream: one word
  w.push_back(0);  // an empty name and its pad byte
  for (size_t k = 0; k < setup::BzipStreamSignature.size(); k += 2)
    w.push_back(static_cast<uint16_t>(setup::BzipStreamSignature[k] | setup::BzipStreamSignature[k + 1] << 8));
  w.push_back(0x1234);
  w.push_back(0);  // checksum
  setup::SealImage(w);
  return w;
}

}  // namespace testing_support
