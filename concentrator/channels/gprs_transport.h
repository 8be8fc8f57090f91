#pragma once
// A channel served through a GPRS modem that connected to the main
// window's GPRS server: frames go into the modem's client slot and out
// through the server's write in the GUI thread; answers come from the
// slot's receive buffer, which the server's read fills in the GUI thread.
// Nothing is opened here; the channel becomes usable when its modem
// registers and binds to it.

#include <cstdint>
#include <span>

#include "concentrator/channels/channel_transport.h"

namespace conc {

class Channel_Thread;

// Rounds of 1 ms that a send waits for the slot's send buffer to come free.
inline constexpr int Gprs_Free_Wait_Rounds = 201;
// A receive stops after this many 50 ms rounds whatever gprs_timeout says.
inline constexpr int Gprs_Wait_Round_Limit = 600;
// On a balanced GPRS channel a waiting command ends the wait after this
// many rounds, so that the command goes out.
inline constexpr int Gprs_Command_Cut_Rounds = 40;

class Gprs_Transport final : public Channel_Transport {
 public:
  explicit Gprs_Transport(Channel_Thread& thread) : thread_(thread) {}

  void Open() override {}
  void Close() override {}
  bool Is_Open() const override { return true; }
  // Send_To_Gprs. False when the link is down, or when the slot's send
  // buffer did not come free in time: then nothing is sent, so that a
  // frame the GUI thread is still sending is never overwritten.
  bool Send(std::span<const uint8_t> frame, uint8_t slot) override;
  // Exactly into.size() octets from the slot's receive buffer; octets
  // beyond them stay for the next receive. Fewer: not Ok, the count of
  // those that came in Received, and the slot emptied.
  Receive_Result Receive(std::span<uint8_t> into, uint8_t slot) override;

  // The client slot of the channel's modem while its link is up, else -1.
  int Link_Slot() const;
  bool Link_Up() const override { return Link_Slot() >= 0; }
  // Moves what waits in the server's socket into the slot (GUI thread);
  // false when nothing waited.
  bool Gprs_Read();
  // Empties the slot's receive side after a rejected answer: what still
  // waits in the socket is fetched once and dropped with the rest.
  void Empty_Received();
  // Closes the connection of the modem bound to the channel, if any (GUI
  // thread), and resets the channel.
  void Gprs_Disconnect();
  // A stopping thread's last frame, left for the GUI thread to send
  // (Gprs_Leave_Final_Frame) and the send posted to it at once; false when
  // the link is down or the send buffer busy (said in the log).
  bool Leave_Final_Frame(std::span<const uint8_t> frame, uint8_t slot);
  // Receive_From_Gprs: waits for input in 50 ms rounds; `waits` counts the
  // rounds of the whole receive.
  bool Receive_From_Gprs(uint8_t slot, int& waits);

 private:
  // A modem that has just registered first takes its acknowledgement and
  // gets ready: the channel's Link_Delay, which the main cycle counts down,
  // holds every send until it has run out. False when the thread stops or
  // the modem goes meanwhile.
  bool Wait_For_Link_Delay();

  Channel_Thread& thread_;
};

}  // namespace conc
