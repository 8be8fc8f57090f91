/*
 * Plays DNP3 outstations from one background thread that reads the line, checks and unpacks link
 * frames, and answers for the addressed station. A frame passes from the link layer to the
 * application layer, whose response is split into fragments, then into transport segments, then
 * into link frames. Frames of both directions are recorded in one list, in order. The mutex is
 * held while a frame is parsed and answered, and the state of a station carries over from request
 * to request: sequence numbers, fragments waiting for confirmation and one-time scripts.
 */
#include "scripted_dnp3_outstation.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "support/pty_pair.h"

namespace testing_support {

namespace {

constexpr uint8_t Iin1_Device_Restart = 0x80;
constexpr uint8_t Iin2_Object_Unknown = 0x02;
constexpr uint8_t Iin2_Parameter_Error = 0x04;

uint16_t Le16(const Dnp_Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

void Put_Le16(Dnp_Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// Covers the half-open range [from, to) and complements the result at the end; the ASCII digits
// 123456789 give 0xEA82. Callers send it low octet first.
uint16_t Dnp_Check(const Dnp_Bytes& bytes, size_t from, size_t to) {
  // Bit by bit: shift right, and where a one falls out, add the reversed
  // generator 0xA6BC (x^16 + x^13 + x^12 + x^11 + x^10 + x^8 + x^6 + x^5 + x^2 + 1).
  uint16_t crc = 0;
  for (size_t i = from; i < to; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA6BC) : crc >> 1;
  }
  return static_cast<uint16_t>(crc ^ 0xFFFF);
}

// The length octet counts control, both addresses and user data but no check octets, so user data
// may take at most 250. With 20 octets the length is 25 and the frame takes 10 + 20 + 2 * 2 = 34.
Dnp_Bytes Dnp_Link_Frame(uint8_t control, uint16_t destination, uint16_t source, const Dnp_Bytes& user_data) {
  Dnp_Bytes f{0x05, 0x64, static_cast<uint8_t>(5 + user_data.size()), control};
  Put_Le16(f, destination);
  Put_Le16(f, source);
  Put_Le16(f, Dnp_Check(f, 0, 8));
  // Each block of up to 16 octets carries its own check, the last one over what remains. Without
  // user data the frame ends after the header check.
  for (size_t at = 0; at < user_data.size(); at += 16) {
    const size_t end = std::min(user_data.size(), at + 16);
    Dnp_Bytes block(user_data.begin() + static_cast<std::ptrdiff_t>(at),
                    user_data.begin() + static_cast<std::ptrdiff_t>(end));
    f.insert(f.end(), block.begin(), block.end());
    Put_Le16(f, Dnp_Check(block, 0, block.size()));
  }
  return f;
}

Scripted_Dnp3_Outstation::Scripted_Dnp3_Outstation(int fd) : fd_(fd) {}
Scripted_Dnp3_Outstation::~Scripted_Dnp3_Outstation() { Stop(); }

void Scripted_Dnp3_Outstation::Add_Station(uint16_t address) {
  std::lock_guard lock(mutex_);
  Station s;
  s.Address = address;
  stations_.push_back(s);
}

void Scripted_Dnp3_Outstation::Start() {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// Joining waits until the thread has finished the frames in hand. An outstation that was never
// started has no thread to join.
void Scripted_Dnp3_Outstation::Stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

// The caller holds the mutex; the pointer does not outlive a change to the list of stations.
Scripted_Dnp3_Outstation::Station* Scripted_Dnp3_Outstation::Find(uint16_t address) {
  for (Station& s : stations_)
    if (s.Address == address) return &s;
  return nullptr;
}

// A section is an object header with its data, sent unchanged. Sections are not split between
// fragments, though a fragment may span several segments.
void Scripted_Dnp3_Outstation::Set_Class0(uint16_t station, std::vector<Dnp_Bytes> sections) {
  Edit(station, [&](Station& s) { s.Class0 = std::move(sections); });
}
// Zero puts all sections into a single fragment.
void Scripted_Dnp3_Outstation::Set_Sections_Per_Fragment(uint16_t station, size_t sections) {
  Edit(station, [&](Station& s) { s.Sections_Per_Fragment = sections; });
}
// The highest index set here also fixes how far a read may reach; indexes left out below it read
// as zero.
void Scripted_Dnp3_Outstation::Set_Record(uint16_t station, uint16_t index, int32_t value, uint8_t decimals) {
  Edit(station, [&](Station& s) { s.Records[index] = {value, decimals}; });
}
// Kept per function code, so a select and an operate can be given different outcomes.
void Scripted_Dnp3_Outstation::Set_Control_Status(uint16_t station, uint8_t function, uint8_t status) {
  Edit(station, [&](Station& s) { s.Control_Status[function] = status; });
}
void Scripted_Dnp3_Outstation::Set_Silent(uint16_t station, bool silent) {
  Edit(station, [&](Station& s) { s.Silent = silent; });
}
void Scripted_Dnp3_Outstation::Ignore_Controls(uint16_t station, bool ignore) {
  Edit(station, [&](Station& s) { s.Ignore_Controls = ignore; });
}
// The restart bit shows in responses until a write clears it. Without `clears` the write is
// answered but the bit stays; without `answers_write` it is neither answered nor carried out.
void Scripted_Dnp3_Outstation::Restart(uint16_t station, bool clears, bool answers_write) {
  Edit(station, [&](Station& s) {
    s.Iin1 |= Iin1_Device_Restart;
    s.Restart_Clears = clears;
    s.Restart_Write_Answered = answers_write;
  });
}
// The stored value being present means that a message is due; its content tells whether it asks
// for confirmation.
void Scripted_Dnp3_Outstation::Send_Unsolicited_Before_Next_Answer(uint16_t station, bool confirm_wanted) {
  Edit(station, [&](Station& s) { s.Unsolicited = confirm_wanted; });
}
// Applies to the next segment sent, which is the unsolicited message if one is due first.
void Scripted_Dnp3_Outstation::Send_Next_Answer_Confirmed(uint16_t station) {
  Edit(station, [&](Station& s) { s.Confirmed_Next = true; });
}
// The bytes go straight to the line and are not added to the recorded frames.
void Scripted_Dnp3_Outstation::Answer_Next_With(uint16_t station, Dnp_Bytes raw) {
  Edit(station, [&](Station& s) { s.Raw_Next = std::move(raw); });
}

std::vector<Dnp_Frame_Seen> Scripted_Dnp3_Outstation::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

// Includes confirmations and bare link frames from the master, not just application requests.
std::vector<Dnp_Frame_Seen> Scripted_Dnp3_Outstation::Requests() const {
  std::lock_guard lock(mutex_);
  std::vector<Dnp_Frame_Seen> out;
  for (const auto& f : frames_)
    if (f.From_Master) out.push_back(f);
  return out;
}

size_t Scripted_Dnp3_Outstation::Broken_Octets() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

void Scripted_Dnp3_Outstation::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    uint8_t buf[512];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) continue;
    std::lock_guard lock(mutex_);
    rx_.insert(rx_.end(), buf, buf + n);
    Take_Frames();
  }
}

void Scripted_Dnp3_Outstation::Take_Frames() {
  for (;;) {
    // Up to a frame start.
    size_t at = 0;
    while (at + 1 < rx_.size() && !(rx_[at] == 0x05 && rx_[at + 1] == 0x64)) ++at;
    // The scan stops before the last octet, which may be the 05 of a start pair whose 64 has yet
    // to arrive.
    if (at > 0) {
      broken_ += at;
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Ten octets make the header with its check, the least that can be judged.
    if (rx_.size() < 10) return;
    // Drops a single octet, so that a frame starting inside the damaged one can still be found.
    auto drop_one = [&] {
      ++broken_;
      rx_.erase(rx_.begin());
    };
    // The check comes before the length is used; a damaged length could otherwise make the loop
    // wait for octets that never come. A length below 5 would make the subtraction below wrap
    // around.
    if (Dnp_Check(rx_, 0, 8) != Le16(rx_, 8) || rx_[2] < 5) {
      drop_one();
      continue;
    }
    const size_t data = rx_[2] - 5u;
    // Two check octets per block begun: 20 octets of data make two blocks and 34 octets in all.
    const size_t total = 10 + data + 2 * ((data + 15) / 16);
    if (rx_.size() < total) return;
    Dnp_Frame_Seen f;
    f.From_Master = true;
    f.Frame.assign(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(total));
    f.Control = rx_[3];
    f.Destination = Le16(rx_, 4);
    f.Source = Le16(rx_, 6);
    bool good = true;
    Dnp_Bytes user;
    // Verifies each block in place and gathers the data without the checks. The buffer is left
    // alone until all blocks have been verified.
    for (size_t pos = 10, left = data; left > 0;) {
      const size_t n = std::min<size_t>(16, left);
      if (Dnp_Check(rx_, pos, pos + n) != Le16(rx_, pos + n)) good = false;
      user.insert(user.end(), rx_.begin() + static_cast<std::ptrdiff_t>(pos),
                  rx_.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n + 2;
      left -= n;
    }
    if (!good) {
      drop_one();
      continue;
    }
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(total));
    // One segment per request: the transport octet, then the fragment.
    if (!user.empty()) f.App.assign(user.begin() + 1, user.end());
    frames_.push_back(f);
    Handle(f);
  }
}

void Scripted_Dnp3_Outstation::Write(const Dnp_Bytes& bytes) { Write_All(fd_, bytes.data(), bytes.size()); }

// Goes to the master last heard by this station. It is recorded like a received frame, with the
// transport octet left out of the application part.
void Scripted_Dnp3_Outstation::Send_Frame(Station& s, uint8_t control, const Dnp_Bytes& user_data) {
  Dnp_Frame_Seen f;
  f.From_Master = false;
  f.Control = control;
  f.Destination = s.Master;
  f.Source = s.Address;
  f.Frame = Dnp_Link_Frame(control, s.Master, s.Address, user_data);
  if (!user_data.empty()) f.App.assign(user_data.begin() + 1, user_data.end());
  frames_.push_back(f);
  Write(f.Frame);
}

// With the transport octet, 249 octets just fill a link frame. A fragment of 300 goes out as 249
// marked first (40) and 51 marked final (80); a shorter one carries both marks. The sequence runs
// on across fragments, modulo 64.
void Scripted_Dnp3_Outstation::Send_Fragment(Station& s, const Dnp_Bytes& fragment) {
  for (size_t at = 0; at < fragment.size() || at == 0; at += 249) {
    const size_t end = std::min(fragment.size(), at + 249);
    Dnp_Bytes segment{static_cast<uint8_t>((at == 0 ? 0x40 : 0) | (end == fragment.size() ? 0x80 : 0) |
                                           (s.Transport_Sequence++ & 0x3F))};
    segment.insert(segment.end(), fragment.begin() + static_cast<std::ptrdiff_t>(at),
                   fragment.begin() + static_cast<std::ptrdiff_t>(end));
    uint8_t control = 0x44;  // primary, unconfirmed user data
    // Used up by one segment, so the rest of a long fragment goes unconfirmed. The count bit flips
    // each time: after a link reset the first such control octet is 73, the next 53. The
    // acknowledgement is not waited for.
    if (s.Confirmed_Next) {
      s.Confirmed_Next = false;
      s.Fcb ^= 0x20;
      control = static_cast<uint8_t>(0x40 | 0x10 | s.Fcb | 0x03);
    }
    Send_Frame(s, control, segment);
    if (end == fragment.size()) break;
  }
}

void Scripted_Dnp3_Outstation::Handle(const Dnp_Frame_Seen& f) {
  Station* s = Find(f.Destination);
  // Needs both the from-master bit (80) and the primary bit (40), so the master's own link
  // acknowledgements draw no answer.
  if (!s || s->Silent || !(f.Control & 0x80) || !(f.Control & 0x40)) return;
  // Learned from each frame taken up, so answers follow a master that changes its address.
  s->Master = f.Source;
  switch (f.Link_Function()) {
    case 0:  // reset link states
      s->Fcb = 0;
      Send_Frame(*s, 0x00, {});
      return;
    case 9:  // request link status
      Send_Frame(*s, 0x0B, {});
      return;
    case 3:  // confirmed user data: acknowledged first
      Send_Frame(*s, 0x00, {});
      [[fallthrough]];
    case 4:
      // The application control and function octets must both be there; anything shorter is passed
      // over.
      if (f.App.size() >= 2) Answer_Application(*s, f);
      return;
    default:
      return;
  }
}

void Scripted_Dnp3_Outstation::Answer_Application(Station& s, const Dnp_Frame_Seen& f) {
  const Dnp_Bytes& a = f.App;
  const uint8_t sequence = a[0] & 0x0F;
  const uint8_t function = a[1];
  if (function == 0) {  // confirmation: the next fragment of a waiting answer goes out
    // A confirmation with bit 10 belongs to an unsolicited message and must not release a
    // fragment. The sequence number is not compared.
    if (!(a[0] & 0x10) && !s.Waiting.empty()) {
      const Dnp_Bytes next = s.Waiting.front();
      s.Waiting.pop_front();
      Send_Fragment(s, next);
    }
    return;
  }
  // Comes before the unsolicited script, which then stays due for a later request.
  if (s.Raw_Next) {
    Write(*s.Raw_Next);
    s.Raw_Next.reset();
    return;
  }
  // An empty unsolicited response, with control F0 or D0 plus its own sequence number, depending
  // on whether confirmation is wanted. The real answer follows at once.
  if (s.Unsolicited) {
    const uint8_t control = static_cast<uint8_t>(0xC0 | 0x10 | (*s.Unsolicited ? 0x20 : 0) |
                                                 (s.Unsolicited_Sequence++ & 0x0F));
    Send_Fragment(s, {control, 0x82, 0x00, 0x00});
    s.Unsolicited.reset();
  }
  // Five sections at two per fragment make three fragments. For request sequence 3 their control
  // octets are A3 (first, confirm), 24 (confirm) and 65 (final, confirm); a lone fragment would
  // have C3.
  auto response = [&](uint8_t iin2, const std::vector<Dnp_Bytes>& sections) {
    // At least 1, so that an answer without sections does not divide by zero below.
    const size_t per = s.Sections_Per_Fragment == 0 ? std::max<size_t>(sections.size(), 1) : s.Sections_Per_Fragment;
    const size_t count = std::max<size_t>(1, (sections.size() + per - 1) / per);
    std::vector<Dnp_Bytes> fragments;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t control = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == count ? 0x40 : 0) |
                                                   (count > 1 ? 0x20 : 0) | ((sequence + i) & 0x0F));
      Dnp_Bytes fragment{control, 0x81, s.Iin1, iin2};
      for (size_t k = i * per; k < std::min(sections.size(), (i + 1) * per); ++k)
        fragment.insert(fragment.end(), sections[k].begin(), sections[k].end());
      fragments.push_back(fragment);
    }
    // The others wait for confirmations, one each, and replace whatever an earlier answer left
    // waiting.
    Send_Fragment(s, fragments[0]);
    s.Waiting.assign(fragments.begin() + 1, fragments.end());
  };
  const Dnp_Bytes objects(a.begin() + 2, a.end());
  switch (function) {
    case 1:  // read
      if (objects.size() >= 3 && objects[0] == 60 && objects[1] == 1 && objects[2] == 0x06) {
        response(0, s.Class0);
      } else if (objects.size() == 7 && objects[0] == 30 && objects[1] == 4 && objects[2] == 0x01) {
        const uint16_t start = Le16(objects, 3);
        const uint16_t stop = Le16(objects, 5);
        // The map is ordered, so its last key is the highest index. A range beyond it is refused
        // as a whole instead of being cut short.
        if (s.Records.empty() || stop < start || stop > s.Records.rbegin()->first) {
          response(Iin2_Parameter_Error, {});
          break;
        }
        // The answer's object header equals the request's seven octets, as it describes the same
        // range.
        Dnp_Bytes section(objects.begin(), objects.end());
        // Wider than the indexes, since a 16-bit counter would never pass a stop of 65535.
        for (uint32_t i = start; i <= stop; ++i) {
          const auto it = s.Records.find(static_cast<uint16_t>(i));
          const int32_t value = it == s.Records.end() ? 0 : it->second.first;
          const uint8_t decimals = it == s.Records.end() ? 0 : it->second.second;
          const auto u = static_cast<uint32_t>(value);
          // Sixteen octets per record, with the value high octet first, unlike the link fields: -2
          // starts FF FF FF FE. The decimals stand at offset 5.
          Dnp_Bytes record{static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                           static_cast<uint8_t>(u), 0, decimals, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
          section.insert(section.end(), record.begin(), record.end());
        }
        response(0, {section});
      } else {
        response(Iin2_Object_Unknown, {});
      }
      break;
    case 2:  // write; internal indication 7 (device restart) to 0 clears it
      // Needs exactly this one-bit write; any other write is answered without having an effect.
      if (objects == Dnp_Bytes{80, 1, 0x00, 7, 7, 0x00}) {
        if (!s.Restart_Write_Answered) break;
        if (s.Restart_Clears) s.Iin1 = static_cast<uint8_t>(s.Iin1 & ~Iin1_Device_Restart);
      }
      // Built after the bit was cleared, so this response already shows the new state.
      response(0, {});
      break;
    case 3:
    case 4:
    case 5:
      if (s.Ignore_Controls) break;
      if (objects.size() == 18 && objects[0] == 12 && objects[1] == 1 && objects[2] == 0x28) {
        // The request comes back unchanged except for its last octet, the control status, which is
        // 0 unless scripted. Nothing is remembered from select to operate, so an operate without a
        // select is answered too.
        Dnp_Bytes echo = objects;
        const auto st = s.Control_Status.find(function);
        echo[17] = st == s.Control_Status.end() ? 0 : st->second;
        response(0, {echo});
      } else {
        response(Iin2_Object_Unknown, {});
      }
      break;
    default:
      // Bit 0 of the second indication octet reports a function code that is not supported.
      response(0x01, {});
      break;
  }
}

}  // namespace testing_support
