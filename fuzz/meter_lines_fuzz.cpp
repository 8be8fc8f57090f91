// Electricity meters as the meter thread's own step loop reads them, from
// the choice of the meter on: the sign-on, the identification read octet
// by octet up to its CR LF (or past the longest one), the option select,
// the data block, the next meter, and on a GPRS device the digital-input
// messages it may send before an answer, between readouts or after a
// failed exchange. Nothing may crash or read out of bounds; every value
// stored names an object of one of the meters and carries a number, and
// the thread goes on.
//
// The devices talk in turns: each turn is what they say before they fall
// silent. A read gives what was said and, once it is used up, nothing
// (silence: a read cut short by its time-out) until the next turn. Each
// write is answered by the next turn, after what is still unread (a line
// that echoes gives back the write first); a turn marked as a message of
// the device's own comes by itself at a pause of the thread once
// everything before it was read, as a GPRS device sends one while the
// thread waits. A purge of a serial line drops what is unread.
//
// Input: one option octet, then the turns, each two octets (bit 15: a
// message of the device's own; the rest the length, high octet first)
// and the bytes. Option bits:
//   0  the line echoes what the thread sends (version 1)
//   1  the meters sit behind a GPRS device (protocol 62), else on a
//      serial line (61)

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "concentrator/channels/channel_transport.h"
#include "concentrator/field_protocols/meter_readout.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "fuzz/fuzz_channel.h"
#include "fuzz/fuzz_line.h"
#include "platform/serial_line.h"

namespace {

using namespace conc;

constexpr int16_t Meters[2] = {1, 2};

// The devices' side of the line, in turns.
class Turns {
 public:
  Turns(std::span<const uint8_t> input, bool echo) : input_(input), echo_(echo) {}
  size_t Read(std::span<uint8_t> into) {
    if (silent_) return 0;
    const size_t n = std::min(into.size(), said_.size() - at_);
    std::copy_n(said_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    if (n < into.size()) silent_ = true;
    return n;
  }
  // The answer to a write comes after what is still unread, and after
  // the echo of the write.
  void Written(std::span<const uint8_t> bytes) {
    said_.erase(said_.begin(), said_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
    if (echo_) said_.insert(said_.end(), bytes.begin(), bytes.end());
    Next_Turn();
  }
  // A device speaks by itself, when its next turn is a message of its
  // own, once what it said before is read.
  void Paused() {
    if (at_ < said_.size() || next_ >= input_.size() || (input_[next_] & 0x80) == 0) return;
    said_.clear();
    at_ = 0;
    Next_Turn();
  }
  void Purged() {
    at_ = said_.size();
    silent_ = true;
  }
  // Every turn is said and read.
  bool Done() const { return next_ >= input_.size() && at_ >= said_.size(); }

 private:
  void Next_Turn() {
    silent_ = false;
    if (next_ >= input_.size()) return;
    const size_t length =
        next_ + 1 < input_.size() ? static_cast<size_t>((input_[next_] & 0x7F) << 8 | input_[next_ + 1]) : 0;
    next_ = std::min(next_ + 2, input_.size());
    const size_t n = std::min(length, input_.size() - next_);
    said_.insert(said_.end(), input_.begin() + static_cast<std::ptrdiff_t>(next_),
                 input_.begin() + static_cast<std::ptrdiff_t>(next_ + n));
    next_ += n;
  }

  std::span<const uint8_t> input_;
  const bool echo_;
  size_t next_ = 0;
  std::vector<uint8_t> said_;  // the turns said so far, from the first unread octet
  size_t at_ = 0;
  bool silent_ = true;
};

// The serial line; one opened only to write (the thread's greeting before
// it opens the port for good) reaches no device.
class Meter_Line final : public fuzzing::Played_Line {
 public:
  Meter_Line(Turns& turns, platform::Open_Mode mode) : turns_(turns), mode_(mode) {}
  size_t Read(std::span<uint8_t> buffer) override { return turns_.Read(buffer); }
  size_t Write(std::span<const uint8_t> data) override {
    if (mode_ != platform::Open_Mode::Write_Only) turns_.Written(data);
    return data.size();
  }
  void Purge(uint8_t flags) override {
    if (flags & platform::Purge_Rx_Clear) turns_.Purged();
  }

 private:
  Turns& turns_;
  const platform::Open_Mode mode_;
};

// A GPRS device's link: the same turns, a link that stands.
class Gprs_Link final : public Channel_Transport {
 public:
  explicit Gprs_Link(Turns& turns) : turns_(turns) {}
  void Open() override {}
  void Close() override {}
  bool Is_Open() const override { return true; }
  bool Send(std::span<const uint8_t> frame, uint8_t) override {
    turns_.Written(frame);
    return true;
  }
  Receive_Result Receive(std::span<uint8_t> into, uint8_t) override {
    const size_t n = turns_.Read(into);
    return {n == into.size(), n};
  }

 private:
  Turns& turns_;
};

// One channel with two meters (a readout every 15 minutes), their value
// lines' objects (1.8.0 is 180, C.1.0 is 1210; with and without a star
// qualifier) and their six digital inputs, set up once. An input changes
// the channel's record (the meters' states, the readout countdown) and the
// objects the failure and restore marks reach: these are put back before
// every input, so that each input starts where the first one did.
struct Image {
  Image() {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    Is_Active = 1;
    Refresh_Local_Time();
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.In_Use = 1;
    ch.Port = 5;
    ch.Baud_Index = 8;
    ch.GI_Interval = 15;
    ch.Controller_Count = 2;
    int32_t id = 1;
    for (uint8_t k = 1; k <= 2; ++k) {
      TControllerRec& c = ch.Controllers[k];
      c.Number = Meters[k - 1];
      c.In_Use = 1;
      c.Link_Addr = k == 1 ? 0 : 12345678;
      fuzzing::Add_Meter_Line_Objects(c.Number, id);
      for (int32_t input = 1; input <= 6; ++input) {
        TObjectRec o;
        o.Id = id++;
        o.Object_Type = TObjectType::BI;
        o.Routing = TRoutingCode::Iec_To_Iec;
        o.Source_Controller = c.Number;
        o.Source_Address = input;
        Objects.push_back(o);
      }
    }
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
    kept_channel = ch;
    kept_objects = Objects;
  }
  void Restore(uint8_t options) {
    TChannelRec& ch = Channels[1];
    ch = kept_channel;
    ch.Protocol = (options & 2) ? TChannelProtocol::Meter_62056_21_G : TChannelProtocol::Meter_62056_21;
    for (uint8_t k = 1; k <= 2; ++k) ch.Controllers[k].Prot_Ver = (options & 1) ? 1 : 0;
    Objects = kept_objects;
  }

  TChannelRec kept_channel;
  std::vector<TObjectRec> kept_objects;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  static fuzzing::Channel_Harness harness;
  if (size < 1) return 0;
  image.Restore(data[0]);
  Turns turns(std::span<const uint8_t>(data + 1, size - 1), (data[0] & 1) != 0);
  Channel_Thread_Services services = harness.Services();
  services.Wait_Observer = [&turns](std::chrono::milliseconds) { turns.Paused(); };
  services.Open_Line = [&turns](const std::string&, platform::Open_Mode mode) {
    return std::make_unique<Meter_Line>(turns, mode);
  };
  services.Make_Transport = [&turns](Transport_Kind kind, Channel_Thread&) -> std::unique_ptr<Channel_Transport> {
    if (kind != Transport_Kind::Gprs) return nullptr;
    return std::make_unique<Gprs_Link>(turns);
  };
  {
    comm_Meter_acq thread(1, 0, services);
    thread.Open_Port();
    // The steps of the readouts while the devices have something to say.
    for (int step = 0; step < 96 && !turns.Done(); ++step) thread.Run_Step();
    thread.Close_Port();
  }
  harness.Check_Values([](int16_t meter) { return meter == Meters[0] || meter == Meters[1]; });
  return 0;
}
