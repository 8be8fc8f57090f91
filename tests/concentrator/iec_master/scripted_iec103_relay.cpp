/*
 * Plays the secondary station of an IEC 60870-5-103 link on a file descriptor. One thread reads
 * bytes, cuts them into FT1.2 frames and takes each through Handle (form and address), Serve (link
 * functions and frame count bit) and Application (ASDU types). What the application has to say
 * waits in the class 1 queue until the master asks for it, so a reply and its request belong to
 * different link exchanges. The scripting methods change the same state under one mutex, which the
 * methods from Handle downwards expect to be held already.
 */
#include "scripted_iec103_relay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <span>

#include "ft12_line.h"

namespace testing_support {

namespace {

constexpr uint8_t Broadcast = 255;

// Control field of the primary (master) station.
constexpr uint8_t Prm = 0x40;
// Has a meaning only in a frame that also sets Fcv. For example 0x7B is Prm, Fcb, Fcv and function
// 11: a class 2 request whose count bit is 1.
constexpr uint8_t Fcb = 0x20;
constexpr uint8_t Fcv = 0x10;
// Functions of the primary station.
constexpr uint8_t Reset_Communication_Unit = 0;
constexpr uint8_t Send_Confirm = 3;
constexpr uint8_t Send_No_Reply = 4;
constexpr uint8_t Reset_Frame_Count_Bit = 7;
constexpr uint8_t Request_Link_Status = 9;
constexpr uint8_t Request_Class_1 = 10;
constexpr uint8_t Request_Class_2 = 11;
// Functions of the secondary station.
constexpr uint8_t Ack = 0;
constexpr uint8_t Nack = 1;
constexpr uint8_t User_Data = 8;
constexpr uint8_t No_Data = 9;
constexpr uint8_t Link_Status = 11;

// Causes of transmission in the monitor direction.
constexpr uint8_t Cot_Spontaneous = 1;
constexpr uint8_t Cot_Cyclic = 2;
constexpr uint8_t Cot_Reset_Fcb = 3;
constexpr uint8_t Cot_Reset_Cu = 4;
constexpr uint8_t Cot_Start = 5;
constexpr uint8_t Cot_Time_Synchronisation = 8;
constexpr uint8_t Cot_Interrogation = 9;
constexpr uint8_t Cot_Interrogation_End = 10;
constexpr uint8_t Cot_Remote_Operation = 12;
constexpr uint8_t Cot_Command_Ack = 20;
constexpr uint8_t Cot_Command_Nack = 21;
constexpr uint8_t Cot_Disturbance_Data = 31;

// Orders of the disturbance data transfer.
constexpr uint8_t Too_Request_Data = 2;
constexpr uint8_t Too_Request_Tags = 16;
constexpr uint8_t Too_End_Of_Tags = 38;

}  // namespace

Scripted_Iec103_Relay::Scripted_Iec103_Relay(int fd, Relay_Config config) : fd_(fd), config_(std::move(config)) {}

Scripted_Iec103_Relay::~Scripted_Iec103_Relay() { Stop(); }

void Scripted_Iec103_Relay::Start() {
  if (thread_.joinable()) return;
  {
    // Set before the thread exists, so the first reset it serves already finds the start
    // identification owed. A relay that is never started, such as one sharing another's line,
    // never announces a start.
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  thread_ = std::jthread([this](std::stop_token st) { Run(st); });
}

// The thread looks at the stop request only between reads, so the join lasts until the current
// Read_Line has returned and its frames are served. The destructor may call this again, since a
// joined thread is no longer joinable.
void Scripted_Iec103_Relay::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

// The first state given for an information number only registers it. Setting 1, then 2, then 2
// again queues one message, for the step from 1 to 2. A change made while the relay is silent is
// stored but its message is not made up for later.
void Scripted_Iec103_Relay::Set_Indication(uint8_t inf, uint8_t dpi) {
  std::lock_guard lock(mutex_);
  const auto known = indications_.find(inf);
  const bool change = known != indications_.end() && known->second != dpi;
  indications_[inf] = dpi;
  if (change && !silent_) class1_.push_back(Message(Cot_Spontaneous, inf, dpi, 0));
}

uint8_t Scripted_Iec103_Relay::Indication(uint8_t inf) const {
  std::lock_guard lock(mutex_);
  const auto known = indications_.find(inf);
  return known == indications_.end() ? 0 : known->second;
}

void Scripted_Iec103_Relay::Set_Measurands(uint8_t type, uint8_t inf, std::vector<Relay_Measurand> values) {
  std::lock_guard lock(mutex_);
  // Replaces the whole set and marks it due even when the values are the same, so a coming class 2
  // request carries it.
  measurands_[inf] = Measurand_Set{type, std::move(values), true};
}

void Scripted_Iec103_Relay::Set_Command(uint8_t inf, Relay_Command command) {
  std::lock_guard lock(mutex_);
  commands_[inf] = command;
}

void Scripted_Iec103_Relay::Hold_Commands(bool hold) {
  std::lock_guard lock(mutex_);
  hold_commands_ = hold;
  if (hold) return;
  // Answered in the order of arrival, with the mutex held throughout, so a newly read command
  // cannot slip in between the held ones.
  for (const Relay_Request& r : held_) Answer_General_Command(r);
  held_.clear();
}

size_t Scripted_Iec103_Relay::Held_Commands() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void Scripted_Iec103_Relay::Lose_Commands(int count) {
  std::lock_guard lock(mutex_);
  commands_to_lose_ = count;
}

void Scripted_Iec103_Relay::Lose_Command_Answers(int count) {
  std::lock_guard lock(mutex_);
  command_answers_to_lose_ = count;
}

void Scripted_Iec103_Relay::Set_Silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void Scripted_Iec103_Relay::Queue_Asdu(std::vector<uint8_t> asdu) {
  std::lock_guard lock(mutex_);
  // Joins the end of the queue: class 1 data queued earlier leaves first.
  class1_.push_back(std::move(asdu));
}

void Scripted_Iec103_Relay::Restart(uint8_t cause, const std::map<uint8_t, uint8_t>& changed) {
  std::lock_guard lock(mutex_);
  // Written straight into the map, bypassing Set_Indication, so the master learns the new states
  // only by asking, for instance with a general interrogation. The queue and the expected frame
  // count bit stay as they were.
  for (const auto& [inf, dpi] : changed) indications_[inf] = dpi;
  class1_.push_back(Identification(cause));
}

void Scripted_Iec103_Relay::Share_Line_With(Scripted_Iec103_Relay& other) {
  std::lock_guard lock(mutex_);
  neighbours_.push_back(&other);
}

std::vector<Relay_Request> Scripted_Iec103_Relay::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Scripted_Iec103_Relay::Line_Frame> Scripted_Iec103_Relay::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<uint8_t> Scripted_Iec103_Relay::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void Scripted_Iec103_Relay::Run(std::stop_token stop) {
  std::array<uint8_t, 512> buf;
  while (!stop.stop_requested()) {
    const size_t n = Read_Line(fd_, buf);
    // Nothing was read; go round again to look at the stop request.
    if (n == 0) continue;
    const std::vector<uint8_t> bytes(buf.begin(), buf.begin() + static_cast<long>(n));
    std::vector<std::vector<uint8_t>> frames;
    std::vector<Scripted_Iec103_Relay*> neighbours;
    {
      std::lock_guard lock(mutex_);
      written_.insert(written_.end(), bytes.begin(), bytes.end());
      // The echo goes out before any frame is handled, because the master must see its own bytes
      // ahead of the answer. It covers all bytes read, whether or not they form a frame.
      if (config_.Echo_Line) Write_Line(fd_, bytes);
      rx_.insert(rx_.end(), bytes.begin(), bytes.end());
      while (auto frame = Next_Ft12_Frame(rx_)) {
        Handle(*frame);
        frames.push_back(std::move(*frame));
      }
      // Copied so that the neighbours are called after this relay's mutex is released. The thread
      // thus never holds two relays' mutexes at once, and no locking order is needed between them.
      neighbours = neighbours_;
    }
    // Each relay answers only what is addressed to it.
    for (Scripted_Iec103_Relay* other : neighbours)
      for (const auto& frame : frames) other->Take_Frame(frame);
  }
}

// Runs on the thread of the relay that reads the line, under this relay's own mutex. Answers go to
// this relay's own descriptor.
void Scripted_Iec103_Relay::Take_Frame(const std::vector<uint8_t>& frame) {
  std::lock_guard lock(mutex_);
  Handle(frame);
}

// Needs the mutex held. A frame with a wrong checksum or delimiter is dropped without a trace in
// the records, as the master would see from a station that could not read it.
void Scripted_Iec103_Relay::Handle(const std::vector<uint8_t>& f) {
  Relay_Request r;
  if (f[0] == 0x10) {
    // The checksum is the sum of control and address modulo 256: in 10 40 01 41 16 it is 0x40 +
    // 0x01 = 0x41.
    if (f[4] != 0x16 || Ft12_Sum(f, 1, 3) != f[3]) return;
    r.Control = f[1];
    r.Link = f[2];
  } else if (f[0] == 0x68) {
    // L twice, the start again, control, address, an ASDU header of four
    // octets and the function type and information number at least.
    if (f.size() < 14 || f[1] != f[2] || f[3] != 0x68 || f.back() != 0x16 ||
        Ft12_Sum(f, 4, f.size() - 2) != f[f.size() - 2])
      return;
    r.Control = f[4];
    r.Link = f[5];
    r.Variable = true;
    r.Type = f[6];
    r.Vsq = f[7];
    r.Cause = f[8];
    r.Common = f[9];
    r.Fun = f[10];
    r.Inf = f[11];
    // Empty for the shortest frame allowed, 14 octets, where 12 is also the position of the
    // checksum. Code that uses Info therefore has to look at its size first.
    r.Info.assign(f.begin() + 12, f.end() - 2);
  } else {
    return;  // a single character is no request of a master
  }
  if (r.Link != config_.Link_Addr && r.Link != Broadcast) return;
  // Recorded before silence and scripted losses are looked at, so a test can still see the
  // requests that got no answer.
  frames_.push_back({true, f});
  requests_.push_back(r);
  if (silent_ || (r.Control & Prm) == 0) return;
  // Returns before Serve, so the expected frame count bit does not move and the master's
  // repetition counts as a new command.
  if (r.Variable && r.Type == 20 && commands_to_lose_ > 0) {
    --commands_to_lose_;
    return;
  }
  // Here the command is served in full and its answer remembered; only the writing is left out. A
  // repetition with the same count bit then gets the remembered answer and does not switch
  // anything twice.
  answer_lost_ = r.Variable && r.Type == 20 && command_answers_to_lose_ > 0;
  if (answer_lost_) --command_answers_to_lose_;
  Serve(r);
  answer_lost_ = false;
}

void Scripted_Iec103_Relay::Serve(const Relay_Request& r) {
  const uint8_t function = r.Control & 0x0F;
  if (r.Control & Fcv) {
    const uint8_t bit = (r.Control & Fcb) ? 1 : 0;
    // After a reset the expected bit is 1. A frame with 1 is served and the expectation turns to
    // 0, so a second frame with 1 is a repetition. Before any reset the first bit to arrive is
    // accepted, whatever it is.
    if (fcb_known_ && bit != next_fcb_) {
      // The master did not get the answer: the same again, the request
      // not served twice.
      if (!last_answer_.empty()) Answer(last_answer_);
      return;
    }
    next_fcb_ = bit ^ 1;
    fcb_known_ = true;
  }
  switch (function) {
    case Reset_Communication_Unit:
      // Comes before the Ack, because it queues the identification: the Ack then carries the
      // access demand bit and the master knows there is class 1 data to fetch.
      Reset(Cot_Reset_Cu);
      Answer_Fixed(Ack);
      return;
    case Reset_Frame_Count_Bit:
      Reset(Cot_Reset_Fcb);
      Answer_Fixed(Ack);
      return;
    case Request_Link_Status:
      Answer_Fixed(Link_Status);
      return;
    case Send_Confirm:
      // Served before the Ack for the same reason: whatever the ASDU queues already shows in the
      // Ack's access demand bit.
      if (r.Variable) Application(r);
      Answer_Fixed(Ack);
      return;
    case Send_No_Reply:
      if (r.Variable) Application(r);
      return;
    case Request_Class_1:
      if (class1_.empty()) {
        Answer_Fixed(No_Data);
      } else {
        const std::vector<uint8_t> asdu = class1_.front();
        // Taken off before the answer is built, so the access demand bit speaks of what remains:
        // with two entries queued the control field is 0x28, with the last one 0x08. If the answer
        // gets lost, last_answer_ still has the data.
        class1_.pop_front();
        Answer_Data(asdu);
      }
      return;
    case Request_Class_2: {
      // The cyclic measurands: after a change, and every tenth request.
      const bool cycle = ++class2_requests_ % 10 == 0;
      for (auto& [inf, set] : measurands_) {
        if (!set.Due && !cycle) continue;
        // One request fetches one set. Other sets that are due keep their mark and wait for later
        // requests.
        set.Due = false;
        Answer_Data(Measurand_Asdu(inf));
        return;
      }
      Answer_Fixed(No_Data);
      return;
    }
    default:
      Answer_Fixed(Nack);
      return;
  }
}

void Scripted_Iec103_Relay::Reset(uint8_t cause) {
  next_fcb_ = 1;
  fcb_known_ = true;
  if (cause == Cot_Reset_Cu) {
    // A reset of the communication unit empties its buffers.
    class1_.clear();
    for (auto& [inf, set] : measurands_) set.Due = true;
  }
  class1_.push_back(Identification(cause));
  // Its start is said once its communication unit was reset.
  if (started_ && cause == Cot_Reset_Cu) {
    started_ = false;
    class1_.push_back(Identification(Cot_Start));
  }
}

void Scripted_Iec103_Relay::Application(const Relay_Request& r) {
  // An ASDU for another common address has no effect, yet Serve still acknowledges the frame at
  // link level.
  if (r.Common != config_.Common_Addr && r.Common != Broadcast) return;
  switch (r.Type) {
    case 7: {  // general interrogation: every indication, then the end, with the scan number
      const uint8_t scan = r.Info.empty() ? 0 : r.Info[0];
      for (const auto& [inf, dpi] : indications_) class1_.push_back(Message(Cot_Interrogation, inf, dpi, scan));
      std::vector<uint8_t> end = Asdu(8, 0x81, Cot_Interrogation_End, 255, 0);
      end.push_back(scan);
      class1_.push_back(std::move(end));
      return;
    }
    case 6: {  // time synchronisation: the relay's clock takes the master's time
      if (r.Info.size() < 7) return;
      std::tm t{};
      // tm_year counts from 1900, so a year octet of 25 becomes 125. The masks strip the flag bits
      // and the day of the week that share these octets.
      t.tm_year = 100 + (r.Info[6] & 0x7F);
      t.tm_mon = (r.Info[5] & 0x0F) - 1;
      t.tm_mday = r.Info[4] & 0x1F;
      t.tm_hour = r.Info[3] & 0x1F;
      t.tm_min = r.Info[2] & 0x3F;
      // Lets mktime find out from the host's time zone whether summer time applies.
      t.tm_isdst = -1;
      // These two octets hold the seconds as well, which is why tm_sec stays 0: 0x24, 0x77 make
      // 30500 ms, or 30.5 s.
      const auto ms = static_cast<long long>(r.Info[0] | (r.Info[1] << 8));
      const auto master = static_cast<long long>(std::mktime(&t)) * 1000 + ms;
      const auto host = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
      // Only the difference is kept; the host's clock is not touched. Four_Octet_Time adds it to
      // each later time tag.
      clock_offset_ms_ = master - host;
      if (r.Link != Broadcast) {
        std::vector<uint8_t> a = Asdu(6, 0x81, Cot_Time_Synchronisation, 255, 0);
        a.insert(a.end(), r.Info.begin(), r.Info.begin() + 7);
        class1_.push_back(std::move(a));
      }
      return;
    }
    case 20:  // general command
      // Answer_General_Command reads both octets of Info without a check of its own, so shorter
      // commands must end here.
      if (r.Info.size() < 2 || r.Fun != config_.Function_Type) return;
      if (hold_commands_)
        held_.push_back(r);
      else
        Answer_General_Command(r);
      return;
    // The tag list and its end are queued together, so two class 1 requests in a row fetch both.
    // Other orders are acknowledged by the link but queue nothing.
    case 24: {  // order for disturbance data
      const uint8_t order = r.Info.empty() ? 0 : r.Info[0];
      if (order == Too_Request_Data) {
        // Ready for the tags: unused octet, fault number 1.
        std::vector<uint8_t> a = Asdu(28, 0x81, Cot_Disturbance_Data, r.Fun, 0);
        a.insert(a.end(), {0, 1, 0});
        class1_.push_back(std::move(a));
      } else if (order == Too_Request_Tags) {
        // Fault number 1, the number of tags, the position of the first,
        // then function type, information number and DPI of each.
        std::vector<uint8_t> tags = Asdu(29, 0x81, Cot_Disturbance_Data, r.Fun, 0);
        tags.insert(tags.end(), {1, 0, static_cast<uint8_t>(indications_.size()), 0, 0});
        for (const auto& [inf, dpi] : indications_) tags.insert(tags.end(), {config_.Function_Type, inf, dpi});
        class1_.push_back(std::move(tags));
        // The end of the tags: order, type of values (instantaneous), fault
        // number 1, actual channel 0.
        std::vector<uint8_t> end = Asdu(31, 0x81, Cot_Disturbance_Data, r.Fun, 0);
        end.insert(end.end(), {Too_End_Of_Tags, 1, 1, 0, 0});
        class1_.push_back(std::move(end));
      }
      return;
    }
    default:
      return;
  }
}

// A general command's acknowledgement, and the indication it switched
// after it.
void Scripted_Iec103_Relay::Answer_General_Command(const Relay_Request& r) {
  // The low two bits are the wanted state; the others are dropped, so 0x81 gives 1.
  const uint8_t dco = r.Info[0] & 0x03;
  const uint8_t rii = r.Info[1];
  const auto known = commands_.find(r.Inf);
  // An information number without a script is refused, not ignored.
  const Relay_Command c = known == commands_.end() ? Relay_Command{Relay_Command_Answer::Refused} : known->second;
  switch (c.Answer) {
    case Relay_Command_Answer::Carried_Out:
      class1_.push_back(Message(Cot_Command_Ack, r.Inf, dco, rii));
      // An indication already in the wanted state brings only the acknowledgement. One never set
      // starts at 0 here, so a command to state 1 or 2 creates it and reports the change.
      if (c.Switches != 0 && indications_[c.Switches] != dco) {
        indications_[c.Switches] = dco;
        class1_.push_back(Message(Cot_Remote_Operation, c.Switches, dco, rii));
      }
      return;
    case Relay_Command_Answer::Refused:
      class1_.push_back(Message(Cot_Command_Nack, r.Inf, dco, rii));
      return;
    case Relay_Command_Answer::None:
      return;
  }
}

// The frame comes by value because Serve passes last_answer_ itself for a repetition. Storing it
// precedes the loss test, so that even an answer that was never written can be repeated; such an
// answer does not appear in Frames().
void Scripted_Iec103_Relay::Answer(std::vector<uint8_t> frame) {
  last_answer_ = frame;
  if (answer_lost_) return;
  // Sleeps with the mutex held, so scripting and reading methods wait as long as the delay lasts.
  if (config_.Answer_Delay.count() > 0) std::this_thread::sleep_for(config_.Answer_Delay);
  frames_.push_back({false, frame});
  Write_Line(fd_, frame);
}

// A No_Data (9) answer to a class 2 request becomes 0x29 while class 1 data waits, which is how
// the master hears of it.
void Scripted_Iec103_Relay::Answer_Fixed(uint8_t function) {
  Answer(Ft12_Fixed(static_cast<uint8_t>(function | Acd()), config_.Link_Addr));
}

void Scripted_Iec103_Relay::Answer_Data(const std::vector<uint8_t>& asdu) {
  Answer(Ft12_Variable(static_cast<uint8_t>(User_Data | Acd()), config_.Link_Addr, asdu));
}

std::vector<uint8_t> Scripted_Iec103_Relay::Asdu(uint8_t type, uint8_t vsq, uint8_t cause, uint8_t fun,
                                                 uint8_t inf) const {
  return {type, vsq, cause, config_.Common_Addr, fun, inf};
}

// Twelve octets: the header of six, the state, four of time and the supplementary information. The
// time is that of queueing, not of the later class 1 request.
std::vector<uint8_t> Scripted_Iec103_Relay::Message(uint8_t cause, uint8_t inf, uint8_t dpi, uint8_t sin) const {
  std::vector<uint8_t> a = Asdu(1, 0x81, cause, config_.Function_Type, inf);
  a.push_back(dpi);
  const auto t = Four_Octet_Time();
  a.insert(a.end(), t.begin(), t.end());
  a.push_back(sin);
  return a;
}

std::vector<uint8_t> Scripted_Iec103_Relay::Identification(uint8_t cause) const {
  // The information number says the occasion: 2 reset of the frame count
  // bit, 3 reset of the communication unit, 4 start.
  std::vector<uint8_t> a = Asdu(5, 0x81, cause, 255, static_cast<uint8_t>(cause - 1));
  a.push_back(config_.Compatibility);
  std::string name = config_.Name.substr(0, 8);
  // The name field has a fixed width, as the octets after it are found by position: seven
  // characters get one blank, longer names are cut to eight.
  name.resize(8, ' ');
  a.insert(a.end(), name.begin(), name.end());
  a.insert(a.end(), {1, 0, 0, 7});  // the software's own octets
  return a;
}

// The set must exist, since at() throws otherwise; Serve passes only keys it has just read from
// the map.
std::vector<uint8_t> Scripted_Iec103_Relay::Measurand_Asdu(uint8_t inf) const {
  const Measurand_Set& set = measurands_.at(inf);
  // The number of values without the sequence bit: one address, the
  // values one after the other.
  std::vector<uint8_t> a =
      Asdu(set.Type, static_cast<uint8_t>(set.Values.size()), Cot_Cyclic, config_.Function_Type, inf);
  for (const Relay_Measurand& m : set.Values) {
    // Full scale does not quite fit: 1.0 gives 4096 and is cut to 4095, while -1.0 gives -4096
    // exactly. A value of 0.5 gives 2048, shifted to 0x4000 and sent low octet first as 00 40.
    const long v = std::clamp(std::lround(m.Value * 4096.0), -4096L, 4095L);
    const auto word =
        static_cast<uint16_t>((static_cast<uint16_t>(v) << 3) | (m.Error ? 0x02 : 0) | (m.Overflow ? 0x01 : 0));
    a.push_back(static_cast<uint8_t>(word));
    a.push_back(static_cast<uint8_t>(word >> 8));
  }
  return a;
}

std::array<uint8_t, 4> Scripted_Iec103_Relay::Four_Octet_Time() const {
  const auto now = std::chrono::system_clock::now() + std::chrono::milliseconds(clock_offset_ms_);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm t{};
  // Local time of the host, matching the mktime call that set the offset. localtime_r fills the
  // caller's own structure, so relays on other threads cannot overwrite it.
  localtime_r(&seconds, &t);
  const auto ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  // Seconds and milliseconds share one 16-bit field; 59999, the last value of an ordinary minute,
  // still fits.
  const auto field = static_cast<uint16_t>(t.tm_sec * 1000 + ms);
  // The hour's bit 7 says summer time.
  return {static_cast<uint8_t>(field), static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(t.tm_min),
          static_cast<uint8_t>(t.tm_hour | (t.tm_isdst > 0 ? 0x80 : 0))};
}

}  // namespace testing_support
