#include "concentrator/channels/gprs_transport.h"

#include <algorithm>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

using std::chrono::milliseconds;

// How often a send waiting for the link delay looks at it again.
constexpr milliseconds Link_Delay_Step{100};

constexpr std::string_view Bad_Count_Text = "GPRS count of received bytes out of range, taken as 0";

bool Server_Running() {
  const auto server = Installed_Gprs_Server();
  return server && server->Server_Running();
}

}  // namespace

int Gprs_Transport::Link_Slot() const {
  if (Gprs_Reindex_Pending.load()) return -1;
  return Gprs_Link_Slot(thread_.Current_Channel());
}

bool Gprs_Transport::Send(std::span<const uint8_t> frame, uint8_t slot) {
  if (Gprs_Reindex_Pending.load()) return false;
  const int client = Link_Slot();
  if (client < 0) {
    // No modem yet: the loop goes slowly until one registers.
    thread_.Wait(milliseconds(3000));
    return false;
  }
  if (!Wait_For_Link_Delay()) return false;
  bool claimed = false;
  for (int round = 0; round < Gprs_Free_Wait_Rounds; ++round) {
    if (!Server_Running()) return false;
    if ((claimed = Gprs_Claim_Send_Buffer(client))) break;
    if (!thread_.Wait(milliseconds(1))) return false;
  }
  if (!claimed) {
    thread_.Log("GPRS send buffer still busy, frame not sent");
    return false;
  }
  const size_t n = Gprs_Fill_Send_Buffer(client, frame);
  // Old input is dropped before each request on an unbalanced line and on
  // a meter's line, whose answers follow the request.
  const TChannelProtocol protocol = thread_.Channel().Protocol;
  if (protocol == TChannelProtocol::Iec_Gprs || protocol == TChannelProtocol::Meter_62056_21_G)
    Gprs_Clear_Received(client);
  thread_.Dump_Frame(frame.first(n), 'S', slot);
  const auto server = Installed_Gprs_Server();
  const uint8_t channel = thread_.Current_Channel();
  bool sent = false;
  const bool ran = server && !thread_.Terminated() &&
                   thread_.Services().Gui->Call(
                       [server, client, n, channel, &sent] {
                         sent = server->GPRS_Socket1_Client_Write(static_cast<int16_t>(client),
                                                                  static_cast<int32_t>(n), channel);
                       },
                       thread_.Stop_Token());
  // The server never took the frame: the buffer is free again.
  if (!ran) Gprs_Release_Send_Buffer(client);
  // A frame the server refused is no exchange: its answer never comes.
  return ran && sent;
}

bool Gprs_Transport::Leave_Final_Frame(std::span<const uint8_t> frame, uint8_t slot) {
  const int client = Link_Slot();
  if (client < 0) return false;
  const uint8_t channel = thread_.Current_Channel();
  if (!Gprs_Leave_Final_Frame(client, channel, frame)) {
    WriteLog("GPRS send buffer busy at the stop, last frame not sent; " + thread_.Line_Words());
    return false;
  }
  thread_.Dump_Frame(frame, 'S', slot);
  // Sent at the GUI thread's next turn, not its next second: a thread that
  // replaces this one waits only a moment for the buffer, and its first
  // frame must not find the station still waiting for this one.
  thread_.Services().Gui->Post([client] { Gprs_Send_Final_Frame(client); });
  return true;
}

bool Gprs_Transport::Wait_For_Link_Delay() {
  const TChannelRec& ch = Channels[thread_.Current_Channel()];
  while (ch.Link_Delay.load() > 0) {
    if (!thread_.Wait(Link_Delay_Step)) return false;
    if (Link_Slot() < 0) return false;  // the modem went meanwhile
  }
  return true;
}

bool Gprs_Transport::Gprs_Read() {
  const int client = Link_Slot();
  if (client < 0 || thread_.Terminated()) return false;
  if (GPRS_Client_Buffers[static_cast<size_t>(client)].Waiting_In_Socket.load() <= 0) return false;
  const auto server = Installed_Gprs_Server();
  if (!server) return false;
  const uint8_t channel = thread_.Current_Channel();
  return thread_.Services().Gui->Call(
      [server, client, channel] { server->GPRS_Socket1_Client_Read(static_cast<int16_t>(client), channel); },
      thread_.Stop_Token());
}

void Gprs_Transport::Empty_Received() {
  const int client = Link_Slot();
  if (client < 0) return;
  Gprs_Read();
  Gprs_Clear_Received(client);
}

void Gprs_Transport::Gprs_Disconnect() {
  const auto server = Installed_Gprs_Server();
  if (!server || !server->Server_Running()) return;
  const uint8_t channel = thread_.Current_Channel();
  if (!thread_.Terminated())
    thread_.Services().Gui->Call(
        [server, channel] {
          // Only the channel's own modem, looked up where the bindings
          // change: a record the channel held earlier may carry another
          // channel's modem by now.
          const int client = Gprs_Link_Slot(channel);
          if (client >= 0) server->GPRS_Socket1_disconnect_client(static_cast<int16_t>(client));
        },
        thread_.Stop_Token());
  thread_.Init_Channel(false);
}

bool Gprs_Transport::Receive_From_Gprs(uint8_t slot, int& waits) {
  Slot_Work& w = thread_.Slots[slot];
  const int limit = Settings.gprs_timeout * 20;
  for (int i = 0;;) {
    const int client = Link_Slot();
    bool bad = false;
    if (client >= 0 && Gprs_Received_Count(client, &bad) > 0) {
      w.One_Round = 0;
      return true;
    }
    if (bad) thread_.Log(Bad_Count_Text);
    if (client < 0 || !Server_Running()) return false;
    Gprs_Read();
    ++waits;
    if (i > 0 && !thread_.Wait(milliseconds(50))) return false;
    Channels[thread_.Home_Channel()].Alive_Check = 0;
    ++i;
    // A command waits: the answer may come later, the command goes now.
    if (thread_.Channel().Protocol == TChannelProtocol::Iec_Gprs_B && thread_.Channel().Request.load() != 0 &&
        i > Gprs_Command_Cut_Rounds)
      return false;
    thread_.Count_Request_Waits(slot);
    if (w.One_Round || waits > Gprs_Wait_Round_Limit || i > limit) return false;
  }
}

Receive_Result Gprs_Transport::Receive(std::span<uint8_t> into, uint8_t slot) {
  Receive_Result r;
  const int client = Link_Slot();
  if (client < 0) {
    thread_.Wait(milliseconds(1000));
    return r;
  }
  int waits = 0;
  if (!Receive_From_Gprs(slot, waits)) return r;
  size_t got = 0;
  while (got < into.size()) {
    const Gprs_Take_Result t = Gprs_Take_Received(client, into.subspan(got));
    if (t.Bad_Count) thread_.Log(Bad_Count_Text);
    got += t.Taken;
    if (got == into.size()) break;
    if (thread_.Terminated() || !Server_Running() || !Receive_From_Gprs(slot, waits)) break;
  }
  thread_.Dump_Frame(into.first(got), 'R', slot);
  if (got != into.size()) {
    // A part of an answer is no answer: the next one starts clean. The
    // bytes that came are reported, as a serial line does: a meter's data
    // block ends in a short last piece, which its reader keeps.
    Gprs_Clear_Received(client);
    r.Received = got;
    return r;
  }
  r.Received = got;
  r.Ok = true;
  return r;
}

}  // namespace conc
