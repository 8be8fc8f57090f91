// Many writers store into the image at once while an upper channel reads
// the event ring and the server link reads frames: run under
// ThreadSanitizer (label tsan), any report is a bug in the image code.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/image/controller_commands.h"
#include "concentrator/image/event_ring_signal.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/sarvo_image_services.h"
#include "image_fixture.h"
#include "platform/interruptible_wait.h"
#include "support/loopback_tcp.h"
#include "support/store_value.h"

namespace conc {
namespace {

using R = TRoutingCode;
using T = TObjectType;

class ImageConcurrency : public ImageTest {};

TEST_F(ImageConcurrency, WritersAndARingReaderShareTheImageSafely) {
  constexpr int Writers = 6;
  constexpr int Stores = 2000;
  constexpr int Shared_Objects = 4;
  Is_Active = 1;
  testing_support::LoopbackListener server;
  auto link = std::make_shared<testing_support::TcpServerLink>(server.Port());
  ASSERT_TRUE(server.Accept());
  Install_Server_Link(Server_Link_1, link);

  Add_Iec_Channel(1);
  Add_Iec_Channel(2);
  for (int k = 0; k < Writers + Shared_Objects; ++k) Add_Object(Object(100 + k, T::AI, R::Iec_To_Iec, 1));
  for (int k = 0; k < Writers; ++k) {
    TObjectRec status = Object(900 + k, T::BI, R::Internal, 2);
    status.Valid = 1;
    Add_Object(status);
  }

  std::atomic<bool> writing{true};
  std::atomic<int64_t> entries_read{0};
  // Upper channel 1 reads the ring as the IEC retransmission does: under
  // the lock, entry by entry, copying each object's newest value.
  std::thread ring_reader([&] {
    double sink = 0;
    for (;;) {
      const bool last_pass = !writing.load();
      {
        auto lock = Lock_Image();
        TUpperChannelRec& u = Upper_Channels[1];
        while (u.Event_Read_Index != Object_Event_Write_Index) {
          u.Event_Read_Index = u.Event_Read_Index >= Object_Event_Ring_Size ? 1 : u.Event_Read_Index + 1;
          const int32_t e = Object_Event_Ring[static_cast<size_t>(u.Event_Read_Index)];
          if (e > 0) {
            const TObjectRec& o = Object_At(e);
            sink += o.Values[o.Slot];
            TObjectUpperState& upper = Object_Under_Lock<TObjectUpperState>(lock, e);
            upper.Upper_Slot[1] = o.Slot;
            upper.Upper_Pending[1] = 0;
          }
          entries_read.fetch_add(1, std::memory_order_relaxed);
        }
      }
      if (last_pass) break;
      std::this_thread::yield();
    }
    EXPECT_GE(sink, 0);
  });
  std::thread frame_reader([&] { server.Read(SIZE_MAX, 500); });

  std::vector<std::thread> writers;
  for (int w = 0; w < Writers; ++w)
    writers.emplace_back([&, w] {
      for (int k = 0; k < Stores; ++k) {
        testing_support::Store_Value(1 + w, k);                          // own object
        testing_support::Store_Value(1 + Writers + k % Shared_Objects, k);  // shared ones
        if (k % 50 == 0) {
          Set_Status_Object(900 + w, static_cast<uint8_t>(k / 50 % 2));
          Set_Sarvo_Point(static_cast<uint8_t>(1 + w), static_cast<uint8_t>(1 + k % 80), true);
          Clear_Sarvo_Point(static_cast<uint8_t>(1 + w), static_cast<uint8_t>(1 + k % 80), true);
        }
      }
    });
  for (auto& t : writers) t.join();
  writing = false;
  ring_reader.join();
  Install_Server_Link(Server_Link_1, nullptr);
  frame_reader.join();

  auto lock = Lock_Image();
  for (int w = 0; w < Writers; ++w) EXPECT_EQ(Object_At(1 + w).Change_Count, Stores) << "no store lost";
  int64_t shared_changes = 0;
  for (int k = 0; k < Shared_Objects; ++k) shared_changes += Object_At(1 + Writers + k).Change_Count;
  EXPECT_EQ(shared_changes, int64_t{Writers} * Stores);
  EXPECT_EQ(Upper_Channels[1].Event_Read_Index, Object_Event_Write_Index);
  EXPECT_EQ(entries_read.load(), Object_Event_Write_Index - 1) << "every entry written was read once";
  std::lock_guard sarvo(Sarvo_Mutex);
  EXPECT_EQ(Sarvo_Event_Log_Count, 1 + Writers * (Stores / 50) * 2);
}

// The control window and a channel thread's modem code put numbers for the
// dial-out line while its thread takes them: every number it takes is one
// that was put, whole.
// A requester hears its command's answer only once the channel takes the
// next command: a control centre that gives its next command as soon as
// the station's confirmation reaches it is never refused as busy. A
// requester looks for the answer without a pause from a thread of its own
// while the channel's thread ends the command, round after round, and an
// IEC 104 channel sleeps on the answer's wake-up, which costs the ender a
// system call while it holds the command place.
TEST_F(ImageConcurrency, AnAnswerIsHeardOnlyOnceItsChannelTakesTheNextCommand) {
  constexpr int Rounds = 300;
  constexpr uint8_t Busy_Seconds = 16;
  TChannelRec& ch = Channels[1];
  ch.Number = 1;
  ch.In_Use = 1;
  ch.Protocol = TChannelProtocol::Iec;
  ch.Controller_Count = 1;
  TControllerRec& c = ch.Controllers[1];
  c.Number = 1;
  c.In_Use = 1;
  platform::Interruptible_Delay upper_channel;
  Watch_Event_Ring(&upper_channel);
  std::atomic<int> wake_ups{0};
  std::jthread sleeper([&](std::stop_token stop) {
    while (upper_channel.Wait(stop, std::chrono::hours(1))) ++wake_ups;
  });
  const auto take_every = [](uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; };
  int refused = 0;
  for (int round = 0; round < Rounds; ++round) {
    const int16_t ticket = Claim_Command_Answer();
    ASSERT_NE(ticket, 0);
    ASSERT_EQ(Give_Command(ch, c, {111, 1, 0, 46, 0, 50, "Breaker Q1", ticket}), THandOver::Given);
    ASSERT_EQ(Take_Command(ch, Busy_Seconds, take_every).Taken.Slot, 1);
    std::atomic<bool> looking{false};
    std::atomic<bool> busy{false};
    std::thread requester([&] {
      looking = true;
      while (Command_Result(ticket) != Command_Sent) {
      }
      busy = !Channel_Takes_Commands(ch);
    });
    while (!looking.load()) std::this_thread::yield();
    EXPECT_TRUE(End_Running_Command(ch, 1, ticket, Command_Sent, TCommandEnd::None, Busy_Seconds));
    requester.join();
    refused += busy.load() ? 1 : 0;
    Release_Command_Answer(ticket);
    // The sleeper took this round's wake-up and sleeps again (nearly
    // always: a wake-up it has not taken yet only narrows the next look).
    for (int i = 0; i < 1000 && wake_ups.load() <= round; ++i) std::this_thread::yield();
  }
  sleeper.request_stop();
  sleeper.join();
  Unwatch_Event_Ring(&upper_channel);
  EXPECT_EQ(refused, 0) << "rounds in which the answer came while the channel was still busy";
}

TEST(DialOutNumbersConcurrency, TheDialOutThreadTakesOnlyWholeNumbers) {
  const std::array<std::string, 3> numbers = {"111111111111111", "2", "3333333"};
  std::atomic<bool> done{false};
  std::vector<std::string> taken;
  // One more take after the puts have ended: however the scheduler ran
  // the threads, the last number put is still there to take.
  std::thread dial_out([&] {
    for (;;) {
      const bool last = done.load();
      std::string n = Dial_Out_Numbers.Take(1);
      if (!n.empty()) taken.push_back(std::move(n));
      if (last) break;
    }
  });
  std::thread channel([&] {
    for (int i = 0; i < 3000; ++i) Dial_Out_Numbers.Put(1, numbers[static_cast<size_t>(i % 2)]);
  });
  for (int i = 0; i < 3000; ++i) Dial_Out_Numbers.Put(1, numbers[2]);
  channel.join();
  done = true;
  dial_out.join();
  ASSERT_FALSE(taken.empty());
  for (const std::string& n : taken) EXPECT_NE(std::find(numbers.begin(), numbers.end(), n), numbers.end()) << n;
  Dial_Out_Numbers.Clear();
}

}  // namespace
}  // namespace conc
