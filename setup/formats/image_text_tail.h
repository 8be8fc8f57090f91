#pragma once
// The packed text tail of the setup image: the texts that do not fit the
// fixed records (comments, formula texts, zones, interface names, the PLC
// project, the device XML) as one bzip2 stream of block size 9, padded
// with a zero byte to whole words.
//
// Unpacking is bounded: a tail that would unpack to more than the limit is
// refused like a corrupted one, so an image from an unknown source cannot
// make the configurator take all memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Devices up to setup version 3 hold at most this many words in all.
inline constexpr size_t kSmallDeviceImageWords = 262144;
inline constexpr size_t kMaxTailTextBytes = size_t{256} << 20;
inline constexpr size_t kTailUnpackStep = size_t{64} << 10;

inline constexpr std::string_view kUnpackFailedText =
    "Comments and Formulas were corrupted, unpacking failed. Try loading backup configuration file into Setup "
    "software and ReWrite it to GW device";
inline constexpr std::string_view kUnpackFailedCaption = "UnPack Error";

// The text as one bzip2 stream (block size 9) in little-endian words, the
// odd last byte padded with zero. nullopt (with `error`) when libbz2 fails.
std::optional<std::vector<uint16_t>> PackTailText(std::string_view text, std::string* error = nullptr);

struct TTailUnpack {
  std::optional<std::string> Text;
  std::string Error;  // what failed, for the log; the user sees kUnpackFailedText
};
// The tail's bytes unpacked in 64 KiB steps. A stream that does not end
// within the bytes is tried once more without the last byte (the pad a
// writer may have left inside the stream's reach); more than `limit`
// bytes of text is a failure.
TTailUnpack UnpackTailWords(std::span<const uint16_t> words, size_t limit = kMaxTailTextBytes);
TTailUnpack UnpackTailBytes(std::span<const uint8_t> bytes, size_t limit = kMaxTailTextBytes);

}  // namespace setup
