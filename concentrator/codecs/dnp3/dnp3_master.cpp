/*
 * Runs the master's side of a DNP3 line, one request at a time. The public calls build a fragment
 * and hand it to Exchange, which numbers it, sends it and collects the response; the link services
 * skip the application layer and wait for a single link answer. Both wait through Read_Frame,
 * which finds and checks one frame at a time. The sequence counters, the reassembler and the
 * receive buffer are shared by all calls with no locking here, so calls must not overlap. Input
 * that is dropped for an error is reported through `bad_input_`.
 */
#include "concentrator/codecs/dnp3/dnp3_master.h"

#include <algorithm>
#include <array>
#include <string>

namespace conc::dnp3 {

namespace {

// Frames dropped while one answer is awaited before the wait gives up: a
// line full of other stations' traffic must not hold the thread for good.
constexpr int Max_Frames_Per_Answer = 1024;
// Octets looked through for a frame start before the read gives up.
constexpr size_t Max_Sync_Octets = 4 * Max_Link_Frame;
// Fragments of one response kept: 64 of 2,048 octets.
constexpr size_t Max_Response_Data = 64 * Max_Fragment;

// Function 4 becomes C4: 80 for the master, 40 for the primary station. The acknowledgements below
// leave PRM out, since they are secondary frames.
constexpr uint8_t Master_Primary(uint8_t function) { return static_cast<uint8_t>(Link_Dir | Link_Prm | function); }

}  // namespace

Dnp3_Master::Dnp3_Master(Dnp3_Line& line, Bad_Input bad_input) : line_(line), bad_input_(std::move(bad_input)) {
  // The largest LEN, 255, makes a frame of 292 octets, so Read_Frame can receive any frame without
  // a further bound check.
  rx_.resize(Max_Link_Frame);
}

void Dnp3_Master::Open() {
  app_sequence_ = 0;
  transport_sequence_ = 0;
  reassembler_.Reset();
}

void Dnp3_Master::Close() { reassembler_.Reset(); }

bool Dnp3_Master::Send_Link(uint8_t control, uint16_t outstation, std::span<const uint8_t> user_data) {
  const auto frame = Encode_Link_Frame(control, outstation, own_, user_data);
  return line_.Send(frame);
}

// Echoes the sequence number of the fragment being confirmed and leaves `app_sequence_` alone, but
// uses up a transport number like any other segment. No answer is awaited.
void Dnp3_Master::Send_App_Confirm(uint16_t outstation, uint8_t sequence, bool unsolicited) {
  const auto segment = Single_Segment(transport_sequence_++, Build_Confirm(sequence, unsolicited));
  Send_Link(Master_Primary(Unconfirmed_User_Data), outstation, segment);
}

// Silent ends the caller's wait, Dropped lets it go on with the next frame, and `frame` is valid
// only on Frame. A frame cut short counts as Silent, because the line gave fewer octets than were
// asked for.
Dnp3_Master::Read Dnp3_Master::Read_Frame(uint16_t outstation, Link_Frame& frame) {
  std::span<uint8_t> buf(rx_);
  size_t have = line_.Receive(buf.first(Link_Header_Size));
  if (have == 0) return Read::Silent;
  size_t looked = have;
  // Up to a frame start: octets before 05 64 belong to no frame.
  for (;;) {
    size_t at = 0;
    while (at + 1 < have && !(buf[at] == Link_Start_1 && buf[at + 1] == Link_Start_2)) ++at;
    // A 05 at the very end may be the first half of a start, so it is kept. With 11 22 05 in the
    // buffer `at` stays 2, the 05 moves to the front and the next read asks for 9 octets.
    if (at + 1 >= have && !(have > 0 && buf[have - 1] == Link_Start_1)) at = have;
    if (at > 0) {
      std::copy(buf.begin() + static_cast<std::ptrdiff_t>(at), buf.begin() + static_cast<std::ptrdiff_t>(have),
                buf.begin());
      have -= at;
    }
    if (have == Link_Header_Size && buf[0] == Link_Start_1 && buf[1] == Link_Start_2) break;
    if (looked > Max_Sync_Octets) {
      bad_input_("DNP3 octets without a frame start dropped");
      return Read::Dropped;
    }
    const size_t got = line_.Receive(buf.subspan(have, Link_Header_Size - have));
    if (got == 0) {
      if (have > 0) bad_input_("DNP3 frame dropped: frame shorter than its header");
      return Read::Silent;
    }
    have += got;
    looked += got;
  }
  const Link_Check head = Check_Link_Header(buf.first(Link_Header_Size), frame.Header);
  if (head != Link_Check::Good) {
    bad_input_(std::string("DNP3 frame dropped: ").append(Link_Check_Text(head)));
    return Read::Dropped;
  }
  const size_t size = Link_Frame_Size(frame.Header.Length);
  if (size > Link_Header_Size) {
    const size_t got = line_.Receive(buf.subspan(Link_Header_Size, size - Link_Header_Size));
    if (got < size - Link_Header_Size) {
      bad_input_("DNP3 frame dropped: frame shorter than its length field");
      return Read::Silent;
    }
  }
  const Link_Check body = Decode_Link_Frame(buf.first(size), frame);
  if (body != Link_Check::Good) {
    bad_input_(std::string("DNP3 frame dropped: ").append(Link_Check_Text(body)));
    return Read::Dropped;
  }
  // A frame with DIR set was sent by a master, so it cannot be the outstation's answer even if the
  // addresses fit.
  if (frame.Header.Destination != own_ || frame.Header.Source != outstation || (frame.Header.Control & Link_Dir)) {
    bad_input_("DNP3 frame dropped: foreign address");
    return Read::Dropped;
  }
  return Read::Frame;
}

// Sends one link function and waits for `expected`; NACK or "not supported" ends the wait as
// Refused, and other secondary functions are passed over. Dropped and crossing frames count
// towards the frame limit too.
Dnp3_Outcome Dnp3_Master::Link_Service(uint16_t outstation, uint8_t function, uint8_t expected) {
  if (!Send_Link(Master_Primary(function), outstation, {})) return Dnp3_Outcome::No_Answer;
  Link_Frame frame;
  for (int i = 0; i < Max_Frames_Per_Answer; ++i) {
    switch (Read_Frame(outstation, frame)) {
      case Read::Silent: return Dnp3_Outcome::No_Answer;
      case Read::Dropped: continue;
      // Leaves only the switch; the `continue` above goes on to the next frame.
      case Read::Frame: break;
    }
    if (frame.Header.Primary()) {
      // An outstation's own user data crossing ours: acknowledged when it
      // asks for it, not taken as the answer.
      if (frame.Header.Function() == Confirmed_User_Data) Send_Link(Link_Dir | Link_Ack, outstation, {});
      continue;
    }
    if (frame.Header.Function() == expected) return Dnp3_Outcome::Ok;
    if (frame.Header.Function() == Link_Nack || frame.Header.Function() == Link_Not_Supported)
      return Dnp3_Outcome::Refused;
  }
  return Dnp3_Outcome::No_Answer;
}

Dnp3_Outcome Dnp3_Master::Reset_Link(uint16_t outstation) {
  return Link_Service(outstation, Reset_Link_States, Link_Ack);
}

Dnp3_Outcome Dnp3_Master::Request_Link_Status(uint16_t outstation) {
  // The qualifier is needed: inside the class the plain name means this method, not the function
  // code.
  return Link_Service(outstation, dnp3::Request_Link_Status, Link_Status);
}

// Sends one request and gathers its response, which may span several fragments, into `result`.
// `fragment` must not be empty, as its first octet is rewritten with the current sequence number;
// the callers therefore build with 0. What was parsed before a failure stays in `result`, so the
// outcome has to be looked at first.
Dnp3_Outcome Dnp3_Master::Exchange(uint16_t outstation, std::vector<uint8_t> fragment, Dnp3_Read_Result& result,
                                   Point_Size_Override sizes) {
  const uint8_t sequence = app_sequence_;
  app_sequence_ = static_cast<uint8_t>((app_sequence_ + 1) & App_Sequence_Mask);
  fragment[0] = static_cast<uint8_t>((fragment[0] & ~App_Sequence_Mask) | sequence);
  // Segments left from an earlier exchange must not be joined to this answer.
  reassembler_.Reset();
  if (!Send_Link(Master_Primary(Unconfirmed_User_Data), outstation,
                 Single_Segment(transport_sequence_++, fragment)))
    return Dnp3_Outcome::No_Answer;

  uint8_t expected = sequence;
  bool first = true;
  bool unreadable = false;
  Link_Frame frame;
  for (int i = 0; i < Max_Frames_Per_Answer; ++i) {
    switch (Read_Frame(outstation, frame)) {
      case Read::Silent: return Dnp3_Outcome::No_Answer;
      case Read::Dropped: continue;
      case Read::Frame: break;
    }
    if (!frame.Header.Primary()) continue;
    const uint8_t function = frame.Header.Function();
    // Acknowledged before the content is looked at, since this answers the link layer and says
    // nothing about the fragment inside.
    if (function == Confirmed_User_Data) Send_Link(Link_Dir | Link_Ack, outstation, {});
    if (function != Confirmed_User_Data && function != Unconfirmed_User_Data) continue;
    switch (reassembler_.Take(frame.User_Data())) {
      case Transport_Reassembler::Result::Complete: break;
      case Transport_Reassembler::Result::Out_Of_Sequence:
        bad_input_("DNP3 fragment dropped: transport segment out of sequence");
        continue;
      case Transport_Reassembler::Result::Too_Long:
        bad_input_("DNP3 fragment dropped: longer than 2048 octets");
        continue;
      default:
        continue;
    }
    const auto received = reassembler_.Fragment();
    Response_Header h;
    if (!Parse_Response_Header(received, h)) {
      bad_input_("DNP3 fragment dropped: shorter than a response header");
      continue;
    }
    // Unsolicited responses are numbered apart from ours, so they are confirmed when asked but
    // never matched against `expected`; their objects are not parsed.
    if (h.Function == Fc_Unsolicited_Response || h.Uns()) {
      if (h.Con()) Send_App_Confirm(outstation, h.Sequence(), true);
      continue;
    }
    if (h.Function != Fc_Response) {
      bad_input_("DNP3 fragment dropped: not a response");
      continue;
    }
    // The first fragment carries the request's number and FIR, later ones count on without FIR: a
    // request numbered 15 is answered by 15, 0, 1. A repeated fragment fails here and is not added
    // twice.
    if (h.Sequence() != expected || h.Fir() != first) {
      bad_input_("DNP3 fragment dropped: wrong sequence number");
      continue;
    }
    // Each fragment overwrites the indications, so the caller sees those of the last one accepted.
    result.Iin1 = h.Iin1;
    result.Iin2 = h.Iin2;
    if (result.Data.size() + received.size() > Max_Response_Data) {
      bad_input_("DNP3 response longer than 64 fragments, the rest is not read");
      // Reading goes on to the final fragment, so that the remaining ones are not left on the line
      // for the next request.
      unreadable = true;
    } else {
      const Objects_Parse p =
          Parse_Objects(received.subspan(Response_Header_Size), result.Headers, result.Data, sizes);
      if (p.Status != Objects_Check::Good) {
        bad_input_("DNP3 response: " + p.Text() + ", the rest is not read");
        unreadable = true;
      }
    }
    if (h.Con()) Send_App_Confirm(outstation, h.Sequence(), false);
    if (h.Fin()) {
      // A refusal outranks unreadable objects.
      if (h.Iin2 & Iin2_Request_Errors) return Dnp3_Outcome::Refused;
      return unreadable ? Dnp3_Outcome::Unreadable : Dnp3_Outcome::Ok;
    }
    first = false;
    expected = static_cast<uint8_t>((expected + 1) & App_Sequence_Mask);
  }
  return Dnp3_Outcome::No_Answer;
}

Dnp3_Read_Result Dnp3_Master::Read_Objects_Of_Type(uint16_t outstation, uint16_t type, uint16_t first,
                                                   uint16_t count, uint16_t record_size) {
  Dnp3_Read_Result r;
  // The range is inclusive: first 10 and count 5 give 14. A count of 0 asks for one point, as a
  // range cannot be empty.
  const auto last = static_cast<uint16_t>(first + (count > 0 ? count - 1 : 0));
  r.Outcome = Exchange(outstation, Build_Read_Range(0, type, first, last), r, {record_size != 0 ? type : uint16_t{0}, record_size});
  return r;
}

Dnp3_Read_Result Dnp3_Master::Read_Class(uint16_t outstation, uint8_t class_number) {
  Dnp3_Read_Result r;
  r.Outcome = Exchange(outstation, Build_Read_Class(0, class_number), r);
  return r;
}

Dnp3_Outcome Dnp3_Master::Write_Objects_Of_Type(uint16_t outstation, uint16_t type, uint16_t first, uint16_t count,
                                                std::span<const uint8_t> data) {
  Dnp3_Read_Result r;
  const auto last = static_cast<uint16_t>(first + (count > 0 ? count - 1 : 0));
  return Exchange(outstation, Build_Write_Range(0, type, first, last, data), r);
}

Dnp3_Outcome Dnp3_Master::Clear_Restart(uint16_t outstation) {
  Dnp3_Read_Result r;
  return Exchange(outstation, Build_Clear_Restart(0), r);
}

// Performs one step only: select before operate takes two calls, with `function` naming the step.
// An Ok exchange is not enough, because the outstation reports the result for the point in the
// echoed block; a response without a matching echo is Refused.
Dnp3_Outcome Dnp3_Master::Select_Operate(uint16_t outstation, uint8_t function, uint16_t index, const Crob& crob) {
  Dnp3_Read_Result r;
  const Dnp3_Outcome o = Exchange(outstation, Build_Crob_Request(0, function, index, crob), r);
  if (o != Dnp3_Outcome::Ok) return o;
  std::array<uint8_t, Crob_Size> sent{};
  Encode_Crob(crob, sent.data());
  for (const Object_Header_Entry& e : r.Headers) {
    if (e.Type != Control_Relay_Output_Block || e.First_Index != index || e.Count != 1) continue;
    // Keeps the subspan below within the data.
    if (e.Data_Offset + Crob_Size > r.Data.size()) continue;
    const auto echo = std::span<const uint8_t>(r.Data).subspan(e.Data_Offset, Crob_Size);
    // The echo is our block with the outstation's status in its last octet.
    if (std::equal(sent.begin(), sent.end() - 1, echo.begin()) && echo[Crob_Size - 1] == 0) return Dnp3_Outcome::Ok;
    return Dnp3_Outcome::Refused;
  }
  return Dnp3_Outcome::Refused;
}

}  // namespace conc::dnp3
