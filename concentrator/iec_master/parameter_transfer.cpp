#include "concentrator/iec_master/parameter_transfer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/controller_mailbox.h"
#include "concentrator/iec_master/iec_link_frames.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/iec_master/received_asdu.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/settings/settings.h"
#include "platform/gui_invoker.h"

namespace conc {

std::array<Shared<uint16_t>, Max_Channels + 1> Transfer_Wait_Seconds{};

Legacy_Transfer& Legacy_Transfers() {
  static Legacy_Transfer transfers;
  return transfers;
}

namespace {

constexpr uint32_t Qb1_First_Ioa = 60416;
constexpr uint32_t Converter_Common_Last_Ioa = 64543;
constexpr uint32_t Converter_Device_First_Ioa = 64544;
constexpr uint32_t Converter_Device_Last_Ioa = Converter_Device_First_Ioa + Converter_Devices * Converter_Device_Words - 1;
constexpr uint32_t Module_Common_Last_Ioa = 64526;
constexpr int32_t Module_Common_Written = 12;
constexpr uint8_t Qpm = 0x60;
constexpr uint8_t Mailbox_Cause = 0x60;
// A frame is closed once its words reach these positions of the serial
// frame (its four start octets, control field and link address before the
// ASDU); an IEC 104 controller's ASDUs close at the same words.
constexpr size_t Pack_Limit = 111;
constexpr size_t Mailbox_Pack_Limit = 121;
// A transfer's turns count in the controller's Step: the confirmed turn
// writes the next frame, the turns after it poll while the confirmation
// is awaited.
constexpr uint8_t Transfer_Write_Step = 1;
constexpr uint8_t First_Paced_Step = 2;
constexpr uint8_t Last_Paced_Step = 240;
constexpr int32_t Qb1_Read_Words = 4704;

bool Is_Network(TChannelProtocol p) {
  return p == TChannelProtocol::Iec_Gprs || p == TChannelProtocol::Iec_Gprs_B || p == TChannelProtocol::Iec_Gprs_4 ||
         p == TChannelProtocol::Iec_Tcp_Ip || p == TChannelProtocol::Iec_B_Tcp;
}

}  // namespace

uint16_t Legacy_Transfer_Timeout(const TChannelRec& ch) {
  const uint8_t speed = ch.Baud_Index >= 1 && ch.Baud_Index <= Speed_Count ? ch.Baud_Index : Speed_Count;
  const uint32_t t = Transfer_Timeout_Table[speed] * (Is_Network(ch.Protocol) ? 5u : 1u);
  return static_cast<uint16_t>(std::min<uint32_t>(t, 0xFFFF));
}

namespace {

// The owner of this channel's legacy transfer, when it has one (under
// Legacy_Transfer::Mutex).
Legacy_Transfer_Owner* Owner_On(Legacy_Transfer& lt, uint8_t channel) {
  return lt.Owner.Kind != Legacy_Transfer_Kind::None && lt.Owner.Channel == channel ? &lt.Owner : nullptr;
}

// A legacy word from this controller may go into the tables: no owner is
// registered (the flags alone route), or it is the owner's running
// transfer's controller.
bool Routed_To_Owner(const Legacy_Transfer& lt, uint8_t channel, uint8_t slot) {
  const Legacy_Transfer_Owner& o = lt.Owner;
  if (o.Kind == Legacy_Transfer_Kind::None) return true;
  return !o.Withdrawn && o.Channel == channel && o.Slot == slot;
}

// The first in-use slot of the channel holding that controller number in
// contact; 0 when none.
uint8_t Slot_In_Contact(TChannelRec& ch, int16_t number) {
  for (uint8_t k = 1; k <= Max_Controllers; ++k) {
    const TControllerRec& c = ch.Controllers[k];
    if (c.In_Use && c.Number == number && c.State.load() == State_In_Contact) return k;
  }
  return 0;
}

bool In_Block(int32_t ioa, int32_t first, int32_t rows) { return ioa >= first && ioa < first + rows * Module_Row_Words; }

Word_Target Block_Word(Word_Place place, int32_t ioa, int32_t first, int32_t table_rows) {
  const int32_t row = (ioa - first) / Module_Row_Words + 1;
  if (row > table_rows) return {};
  return {place, row, (ioa - first) % Module_Row_Words + 1};
}

// The word's cell in the legacy tables; nullptr when it has none.
struct Cell {
  uint16_t* Value = nullptr;
  uint8_t* Flag = nullptr;
};

Cell Cell_Of(Legacy_Transfer_Tables& t, const Word_Target& w) {
  auto& m = t.Module_Parameter_Buffers;
  switch (w.Place) {
    case Word_Place::Converter_Common:
      return {&t.Converter_Common_Values[w.Word], &t.Converter_Common_Echo[w.Word]};
    case Word_Place::Converter_Device:
      return {&t.Converter_Device_Values[w.Row][w.Word], &t.Converter_Device_Echo[w.Row][w.Word]};
    case Word_Place::Module_Common:
      return {&m.Common[w.Word], &m.Common_Flags[w.Word]};
    case Word_Place::Module_AI:
      return {&m.AI.Words[w.Row][w.Word], &m.AI.Flags[w.Row][w.Word]};
    case Word_Place::Module_DI:
      return {&m.DI.Words[w.Row][w.Word], &m.DI.Flags[w.Row][w.Word]};
    case Word_Place::Module_Formula:
      return {&m.Formula.Words[w.Row][w.Word], &m.Formula.Flags[w.Row][w.Word]};
    case Word_Place::Module_DO:
      return {&m.DO.Words[w.Row][w.Word], &m.DO.Flags[w.Row][w.Word]};
    default:
      return {};
  }
}

void Post_To_Gui(Channel_Thread& thread, std::function<void()> call) {
  if (!call || thread.Terminated() || !thread.Services().Gui) return;
  thread.Services().Gui->Post(std::move(call));
}

// The last progress handed to the GUI thread, per channel; each entry is
// touched only by its channel's thread.
std::array<std::chrono::steady_clock::time_point, Max_Channels + 1> Last_Progress_Post{};
constexpr auto Progress_Post_Interval = std::chrono::milliseconds(100);

void Show_Percent(Channel_Thread& thread, int32_t cursor, int32_t total, const std::function<void(int)>& view) {
  Legacy_Transfer& lt = Legacy_Transfers();
  const double percent = std::clamp(total > 0 ? cursor * 100.0 / total : 0.0, 0.0, 100.0);
  lt.Param_Transfer_Percent = percent;
  if (!view) return;
  // A bar is no faster than the eye: one hand-over in 100 ms at most, and
  // always the last one.
  auto& last = Last_Progress_Post[std::min<size_t>(thread.Current_Channel(), Max_Channels)];
  const auto now = std::chrono::steady_clock::now();
  if (percent < 100.0 && now - last < Progress_Post_Interval) return;
  last = now;
  Post_To_Gui(thread, [view, p = static_cast<int>(std::lround(percent))] { view(p); });
}

// One write source: its word count, its word k (and the echo flag cleared
// before the word goes out), and what happens at its end.
struct Write_Source {
  int32_t Count = 0;
  std::function<Packed_Word(int32_t)> Word;
  std::function<void(int32_t cursor)> Progress;
  std::function<void()> Finished;
  // A block that ends without ending the source: another block follows.
  bool Block_Of_More = false;
};

void Put_Ioa(Asdu& asdu, size_t& at, uint32_t ioa, size_t ioa_len) {
  for (size_t k = 0; k < ioa_len; ++k) asdu.Put(at++, static_cast<uint8_t>(ioa >> (8 * k)));
}

// The ASDU position that stands at `frame_limit` in the slot's serial frame.
size_t Asdu_Limit(const Channel_Thread& thread, uint8_t slot, size_t frame_limit) {
  return frame_limit - (4 + 1 + std::min<size_t>(thread.Slots[slot].Link_Addr_Len, Ft12_Max_Address));
}

// The qualifier gets the count of the words packed, the ASDU its size, and
// the slot's link its request.
size_t Close_Packed(Channel_Thread& thread, uint8_t slot, Asdu& asdu, size_t at, uint8_t count, uint8_t sequence_bit) {
  constexpr size_t Vsq_At = 1;
  const uint8_t vsq = asdu.Bytes()[Vsq_At];
  asdu.Put(Vsq_At, static_cast<uint8_t>((vsq & 0x80) | sequence_bit | count));
  if (!asdu.Set_Size(at)) return 0;
  Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
  return Place_Asdu(link, static_cast<uint8_t>(Link_Function::User_Data_Confirm), slot, asdu, thread.Send_Buffers[slot]);
}

// A word of a legacy table goes out with its echo flag cleared: the
// station's echo sets it again.
Packed_Word Echoed_Word(const uint16_t& value, uint8_t& echo, uint32_t ioa) {
  echo = 0;
  return {ioa, value};
}

// Word k of a module block: its rows hold `words` words each, a row
// taking Module_Row_Words addresses from `first`.
template <class Table>
Packed_Word Module_Block_Word(Table& table, int32_t k, int32_t words, int32_t first) {
  const int32_t r = (k - 1) / words + 1;
  const int32_t c = (k - 1) % words + 1;
  return Echoed_Word(table.Words[r][c], table.Flags[r][c],
                     static_cast<uint32_t>(first + (r - 1) * Module_Row_Words + (c - 1)));
}

std::function<void(int32_t)> Progress_Of(Channel_Thread& thread, int32_t total, std::function<void(int)> view) {
  return [&thread, total, view = std::move(view)](int32_t cursor) { Show_Percent(thread, cursor, total, view); };
}

std::function<void(int32_t)> Module_Progress(Channel_Thread& thread, const Legacy_Transfer& lt, int32_t total) {
  return Progress_Of(thread, total, lt.Views.Module_Progress);
}

// The converter window shows its writes on bar 2 (common words) and bar 3
// (device words).
std::function<void(int32_t)> Converter_Progress(Channel_Thread& thread, const Legacy_Transfer& lt, int bar,
                                                int32_t total) {
  std::function<void(int)> view;
  if (lt.Views.Converter_Progress) view = [f = lt.Views.Converter_Progress, bar](int p) { f(bar, p); };
  return Progress_Of(thread, total, std::move(view));
}

// ---- the write sources (under lt.Mutex); cursor is the transfer's.

Write_Source Converter_Common_Source(Channel_Thread& thread, Legacy_Transfer& lt, int32_t) {
  Legacy_Transfer_Tables& t = lt.Tables;
  return {Converter_Common_Written,
          [&t](int32_t k) {
            return Echoed_Word(t.Converter_Common_Values[k], t.Converter_Common_Echo[k], Common_First_Ioa + k - 1);
          },
          Converter_Progress(thread, lt, 2, Converter_Common_Written), [&lt] { lt.Conv_Common_Write = 0; }};
}

Write_Source Qb1_Source(Channel_Thread& thread, Legacy_Transfer& lt, int32_t) {
  Legacy_Transfer_Tables& t = lt.Tables;
  return {
      t.QB1_Register_Count,
      [&lt, &t](int32_t k) {
        const int32_t reg = t.QB1_First_Register + k - 1;
        lt.Transfer_Byte_Count += 1;
        return Packed_Word{Qb1_First_Ioa + static_cast<uint32_t>(reg), t.Qb1 ? t.Qb1->GetRegister(reg) : uint16_t{0}};
      },
      Progress_Of(thread, t.QB1_Register_Count, lt.Views.Sync_Qb1_Progress),
      [&lt] {
        lt.QB1_Write_Pending = 0;
        lt.QB1_Transfer_Active = 0;
      }};
}

Write_Source Converter_Device_Source(Channel_Thread& thread, Legacy_Transfer& lt, int32_t) {
  Legacy_Transfer_Tables& t = lt.Tables;
  constexpr int32_t Total = Converter_Devices * Converter_Device_Words;
  return {Total,
          [&t](int32_t k) {
            const int32_t r = (k - 1) / Converter_Device_Words + 1;
            const int32_t c = (k - 1) % Converter_Device_Words + 1;
            return Echoed_Word(
                t.Converter_Device_Values[r][c], t.Converter_Device_Echo[r][c],
                Converter_Device_First_Ioa + static_cast<uint32_t>((r - 1) * Converter_Device_Words + c - 1));
          },
          Converter_Progress(thread, lt, 3, Total), [&lt] { lt.Conv_Io_Write = 0; }};
}

Write_Source Module_Common_Source(Channel_Thread& thread, Legacy_Transfer& lt, int32_t) {
  auto& m = lt.Tables.Module_Parameter_Buffers;
  return {Module_Common_Written,
          [&m](int32_t k) { return Echoed_Word(m.Common[k], m.Common_Flags[k], Common_First_Ioa + k - 1); },
          Module_Progress(thread, lt, Module_Common_Written), [&lt] { lt.Module_Common_Write = 0; }};
}

// A module block's words, counted on behind the `before` words of the
// block ahead of it in the same write; the bar shows `shown` words in all.
// A block's flag stays set after its last word: it routes the echoes of
// that word, and the window clears it when the transfer ends. The write
// itself ends with the cursor.
template <class Table>
Write_Source Module_Block_Source(Channel_Thread& thread, Legacy_Transfer& lt, Table& table, int32_t words, int32_t rows,
                                 int32_t first, int32_t before, int32_t shown) {
  return {before + words * rows,
          [&table, words, first, before](int32_t k) { return Module_Block_Word(table, k - before, words, first); },
          Module_Progress(thread, lt, shown),
          {}};
}

Write_Source Module_AI_Source(Channel_Thread& thread, Legacy_Transfer& lt, int32_t) {
  const TModuleBlockLayout& l = lt.Tables.Module_Block_Layout;
  const int32_t total = l.AI_Words * l.AI_Rows;
  return Module_Block_Source(thread, lt, lt.Tables.Module_Parameter_Buffers.AI, l.AI_Words, l.AI_Rows, l.AI_First, 0,
                             total);
}

// The DI block, then the formula block behind it; a frame never carries
// words of both.
Write_Source Module_DI_Source(Channel_Thread& thread, Legacy_Transfer& lt, int32_t cursor) {
  const TModuleBlockLayout& l = lt.Tables.Module_Block_Layout;
  auto& m = lt.Tables.Module_Parameter_Buffers;
  const int32_t di = l.DI_Words * l.DI_Rows;
  const int32_t formulas = l.Formula_Words * l.Formula_Rows;
  if (cursor <= di) {
    Write_Source source = Module_Block_Source(thread, lt, m.DI, l.DI_Words, l.DI_Rows, l.DI_First, 0, di + formulas);
    source.Block_Of_More = formulas > 0;
    return source;
  }
  const int32_t formula_first = l.DI_First + l.DI_Rows * Module_Row_Words;
  return Module_Block_Source(thread, lt, m.Formula, l.Formula_Words, l.Formula_Rows, formula_first, di, di + formulas);
}

Write_Source Module_DO_Source(Channel_Thread& thread, Legacy_Transfer& lt, int32_t) {
  const TModuleBlockLayout& l = lt.Tables.Module_Block_Layout;
  const int32_t total = l.DO_Words * l.DO_Rows;
  return Module_Block_Source(thread, lt, lt.Tables.Module_Parameter_Buffers.DO, l.DO_Words, l.DO_Rows, l.DO_First, 0,
                             total);
}

// The write sources by their request flags; the first raised one writes.
struct Write_Kind {
  Shared<uint8_t> Legacy_Transfer::*Flag;
  Write_Source (*Source)(Channel_Thread& thread, Legacy_Transfer& lt, int32_t cursor);
};
constexpr Write_Kind Write_Kinds[] = {
    {&Legacy_Transfer::Conv_Common_Write, Converter_Common_Source},
    {&Legacy_Transfer::QB1_Write_Pending, Qb1_Source},
    {&Legacy_Transfer::Conv_Io_Write, Converter_Device_Source},
    {&Legacy_Transfer::Module_Common_Write, Module_Common_Source},
    {&Legacy_Transfer::Module_AI_Transfer, Module_AI_Source},
    {&Legacy_Transfer::Module_DI_Transfer, Module_DI_Source},
    {&Legacy_Transfer::Module_DO_Transfer, Module_DO_Source},
};

// The cursor moves on behind the words just packed, or the source ends
// with its last word and the controller's transfer step with it.
void Advance_Or_Finish(Iec_Master_State& state, uint8_t slot, int32_t cursor, int32_t count,
                       const std::function<void()>& finished) {
  if (cursor >= count) {
    state.Transfer_Cursor = 0;
    state.Ctl[slot].Step = Step_Number(Iec_Request_Step::None);
    if (finished) finished();
  } else {
    state.Transfer_Cursor = cursor + 1;
  }
}

// The next frame of the configurator's mailbox write.
size_t Next_Mailbox_Frame(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  TChannelRec& ch = thread.Channel();
  Channel_Mailbox& box = Mailbox_Of(thread.Current_Channel());
  std::lock_guard lock(box.Mutex);
  const int32_t length = std::min<int32_t>(ch.Mailbox_Length.load(), static_cast<int32_t>(box.Words.size()));
  int32_t cursor = state.Transfer_Cursor;
  state.Mailbox_Filler_Ioa = cursor > length ? cursor - 1 : -1;
  const size_t n = Build_Mailbox_Frame(thread, slot, ch.Mailbox_Asdu_Type.load(), cursor, length, box.Words);
  Legacy_Transfers().Transfer_Byte_Count += static_cast<uint32_t>(cursor - state.Transfer_Cursor + 1);
  ch.Mailbox_Position = static_cast<uint16_t>(cursor);
  Advance_Or_Finish(state, slot, cursor, length, [&ch] {
    ch.Mailbox_State = Mailbox_Last_Sent;
    ch.Mailbox_Timeout = 0;
  });
  return n;
}

// The next write frame: the mailbox's, unless a converter common or QB1
// write waits, else that of the first active source; nullopt when no
// source is active.
std::optional<size_t> Next_Write_Frame(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  Legacy_Transfer& lt = Legacy_Transfers();
  if (thread.Channel().Mailbox_State.load() == Mailbox_Pending && lt.Conv_Common_Write.load() == 0 &&
      lt.QB1_Write_Pending.load() == 0)
    return Next_Mailbox_Frame(thread, state, slot);

  std::lock_guard lock(lt.Mutex);
  const Write_Kind* kind = std::find_if(std::begin(Write_Kinds), std::end(Write_Kinds),
                                        [&lt](const Write_Kind& w) { return (lt.*w.Flag).load() != 0; });
  if (kind == std::end(Write_Kinds)) return std::nullopt;
  const Write_Source source = kind->Source(thread, lt, state.Transfer_Cursor);
  if (source.Count <= 0) {
    state.Transfer_Cursor = 0;
    if (source.Finished) source.Finished();
    return std::nullopt;
  }
  int32_t cursor = state.Transfer_Cursor;
  const size_t n = Build_Parameter_Frame(thread, slot, cursor, source.Count, source.Word);
  if (source.Progress) source.Progress(cursor);
  if (source.Block_Of_More)
    state.Transfer_Cursor = cursor + 1;
  else
    Advance_Or_Finish(state, slot, cursor, source.Count, source.Finished);
  return n;
}

}  // namespace

bool Module_Layout_Fits(const TModuleBlockLayout& l) {
  auto fits = [](int32_t words, int32_t rows, int32_t table_rows) {
    return words >= 0 && words <= Module_Row_Words && rows >= 0 && rows <= table_rows;
  };
  return fits(l.AI_Words, l.AI_Rows, Module_AI_Rows) && fits(l.DI_Words, l.DI_Rows, Module_DI_Rows) &&
         fits(l.Formula_Words, l.Formula_Rows, Module_Formula_Rows) && fits(l.DO_Words, l.DO_Rows, Module_DO_Rows);
}

Legacy_Post Post_Legacy_Transfer(Legacy_Transfer_Kind kind, int16_t number, bool read,
                                 const std::function<void(Legacy_Transfer_Tables&)>& prepare) {
  Legacy_Transfer& lt = Legacy_Transfers();
  std::lock_guard lock(lt.Mutex);
  if (lt.Owner.Kind != Legacy_Transfer_Kind::None) return {Legacy_Post_Result::Busy};
  // Only an IEC master carries these transfers; the first holder of the
  // number (lowest channel, then lowest slot) is the one.
  const TControllerPlace place = Find_Controller_By_Number(number, Iec_Master_Protocols);
  if (place.Result != TControllerSearch::Found) return {Legacy_Post_Result::No_Controller};
  const auto channel = static_cast<uint8_t>(place.Channel);
  const auto slot = static_cast<uint8_t>(place.Slot);
  TChannelRec& ch = Channels[channel];
  ch.Controllers[slot].Answer_Ready = 0;
  lt.Transfer_Byte_Count = 0;
  lt.Param_Transfer_Percent = 0.0;
  if (prepare) prepare(lt.Tables);
  lt.Owner = {kind, channel, slot, number, read, false, false, 0};
  if (read)
    ch.Mailbox_Read_Controller = number;
  else
    ch.Mailbox_Write_Controller = number;
  ch.Mailbox_Request = 1;  // last: the channel may take it at once
  return {Legacy_Post_Result::Posted, channel, slot, Legacy_Transfer_Timeout(ch)};
}

void End_Legacy_Transfer(Legacy_Transfer_Kind kind, bool finished) {
  Legacy_Transfer& lt = Legacy_Transfers();
  std::lock_guard lock(lt.Mutex);
  Legacy_Transfer_Owner& o = lt.Owner;
  if (o.Kind != kind || o.Withdrawn) return;
  TChannelRec& ch = Channels[o.Channel];
  ch.Mailbox_Request = 0;
  ch.Mailbox_Read_Controller = 0;
  ch.Mailbox_Write_Controller = 0;
  ch.Mailbox_Timeout = 0;
  if (finished || !o.Taken) {
    o = {};
    return;
  }
  // The channel goes on with what it took until its next turn; until it has
  // dropped it, a new transfer would share its buffers.
  o.Withdrawn = true;
}

bool Legacy_Answer_Ready(uint8_t channel, uint8_t slot) {
  return channel >= 1 && channel <= Max_Channels && slot >= 1 && slot <= Max_Controllers &&
         Channels[channel].Controllers[slot].Answer_Ready.load() != 0;
}

Legacy_Transfer_Owner Current_Legacy_Owner() {
  Legacy_Transfer& lt = Legacy_Transfers();
  std::lock_guard lock(lt.Mutex);
  return lt.Owner;
}

void Drop_Withdrawn_Transfer(Channel_Thread& thread, Iec_Master_State& state) {
  Legacy_Transfer& lt = Legacy_Transfers();
  std::lock_guard lock(lt.Mutex);
  Legacy_Transfer_Owner* owner = Owner_On(lt, thread.Current_Channel());
  if (!owner || !owner->Withdrawn) return;
  const uint8_t slot = owner->Slot;
  if (state.Transfer_Controller == slot) {
    state.Transfer_Controller = 0;
    state.Transfer_Cursor = 0;
    state.Read_Mode = 0;
  }
  if (slot >= 1 && slot <= Max_Controllers) {
    state.Ctl[slot].Param_Read_Running = 0;
    state.Ctl[slot].Step = Step_Number(Iec_Request_Step::None);
  }
  thread.Log("Withdrawn parameter transfer of controller " + std::to_string(owner->Number) + " dropped; " +
                 thread.Line_Words(),
             0, 0);
  *owner = {};
}

Legacy_Flags Current_Legacy_Flags() {
  const Legacy_Transfer& lt = Legacy_Transfers();
  return {lt.QB1_Transfer_Active.load() != 0, lt.Conv_Transfer_Active.load() != 0, lt.Module_AI_Transfer.load() != 0,
          lt.Module_DI_Transfer.load() != 0, lt.Module_DO_Transfer.load() != 0};
}

Word_Target Map_Legacy_Word(const Legacy_Flags& flags, const TModuleBlockLayout& l, int32_t ioa) {
  if (flags.Qb1) {
    if (ioa >= static_cast<int32_t>(Qb1_First_Ioa)) return {Word_Place::Qb1_Register, ioa - static_cast<int32_t>(Qb1_First_Ioa), 0};
    return {};
  }
  if (flags.Converter) {
    if (ioa >= static_cast<int32_t>(Common_First_Ioa) && ioa <= static_cast<int32_t>(Converter_Common_Last_Ioa))
      return {Word_Place::Converter_Common, 0, ioa - static_cast<int32_t>(Common_First_Ioa) + 1};
    if (ioa >= static_cast<int32_t>(Converter_Device_First_Ioa) && ioa <= static_cast<int32_t>(Converter_Device_Last_Ioa)) {
      const int32_t k = ioa - static_cast<int32_t>(Converter_Device_First_Ioa);
      return {Word_Place::Converter_Device, k / Converter_Device_Words + 1, k % Converter_Device_Words + 1};
    }
    return {};
  }
  if (ioa >= static_cast<int32_t>(Common_First_Ioa) && ioa <= static_cast<int32_t>(Module_Common_Last_Ioa))
    return {Word_Place::Module_Common, 0, ioa - static_cast<int32_t>(Common_First_Ioa) + 1};
  if (flags.AI && In_Block(ioa, l.AI_First, l.AI_Rows)) return Block_Word(Word_Place::Module_AI, ioa, l.AI_First, Module_AI_Rows);
  if (flags.DI) {
    if (In_Block(ioa, l.DI_First, l.DI_Rows)) return Block_Word(Word_Place::Module_DI, ioa, l.DI_First, Module_DI_Rows);
    const int32_t formula_first = l.DI_First + l.DI_Rows * Module_Row_Words;
    if (In_Block(ioa, formula_first, l.Formula_Rows))
      return Block_Word(Word_Place::Module_Formula, ioa, formula_first, Module_Formula_Rows);
  }
  if (flags.DO && In_Block(ioa, l.DO_First, l.DO_Rows)) return Block_Word(Word_Place::Module_DO, ioa, l.DO_First, Module_DO_Rows);
  return {};
}

void Start_Param_Write(Channel_Thread& thread, Iec_Master_State& state) {
  TChannelRec& ch = thread.Channel();
  const int16_t number = ch.Mailbox_Write_Controller.load();
  if (number == 0) return;
  const uint8_t slot = Slot_In_Contact(ch, number);
  if (slot == 0) return;  // the request stays up until its time-out
  Legacy_Transfer& lt = Legacy_Transfers();
  // Taken under the lock, so that a window's withdrawal is either seen here
  // or finds the request taken.
  std::lock_guard lock(lt.Mutex);
  if (ch.Mailbox_Write_Controller.load() != number) return;  // withdrawn meanwhile
  if (Legacy_Transfer_Owner* owner = Owner_On(lt, thread.Current_Channel())) {
    if (owner->Withdrawn) return;
    owner->Taken = true;
  }
  if ((lt.Module_AI_Transfer.load() || lt.Module_DI_Transfer.load() || lt.Module_DO_Transfer.load()) &&
      !Module_Layout_Fits(lt.Tables.Module_Block_Layout)) {
    // Rows or words beyond the module tables would be read from outside them.
    thread.Log("Module block layout beyond the module tables: transfer of controller " + std::to_string(number) +
                   " refused; " + thread.Line_Words(),
               0, 0);
    lt.Module_AI_Transfer = 0;
    lt.Module_DI_Transfer = 0;
    lt.Module_DO_Transfer = 0;
    ch.Mailbox_Write_Controller = 0;
    ch.Mailbox_Request = 0;
    return;
  }
  ch.Mailbox_Request = 0;
  ch.Mailbox_Timeout = Legacy_Transfer_Timeout(ch);
  state.Transfer_Controller = slot;
  state.Transfer_Cursor = 1;
  state.Transfer_Confirmed = 0;
  state.Ctl[slot].Step = Step_Number(Iec_Request_Step::None);
  ch.Mailbox_Write_Controller = 0;
}

void Start_Param_Read(Channel_Thread& thread, Iec_Master_State& state) {
  TChannelRec& ch = thread.Channel();
  const int16_t number = ch.Mailbox_Read_Controller.load();
  if (number == 0) return;
  const uint8_t slot = Slot_In_Contact(ch, number);
  if (slot == 0) return;
  {
    Legacy_Transfer& lt = Legacy_Transfers();
    std::lock_guard lock(lt.Mutex);
    if (ch.Mailbox_Read_Controller.load() != number) return;  // withdrawn meanwhile
    if (Legacy_Transfer_Owner* owner = Owner_On(lt, thread.Current_Channel())) {
      if (owner->Withdrawn) return;
      owner->Taken = true;
      owner->Dropped_Words = 0;
    }
    ch.Mailbox_Request = 0;
    ch.Mailbox_Read_Controller = 0;
  }
  if (ch.Mailbox_Timeout.load() == 0) state.Transfer_Cursor = 0;
  const bool mailbox = ch.Mailbox_State.load() == Mailbox_Pending;
  const uint8_t mode = ch.Mailbox_Mode.load();
  if (mailbox && (mode == 2 || mode == 3))
    ch.Mailbox_Timeout = Is_Network(ch.Protocol) ? 35 : 5;
  else
    ch.Mailbox_Timeout = Legacy_Transfer_Timeout(ch);
  state.Transfer_Controller = slot;
  state.Read_Mode = mailbox ? (mode >= 1 && mode <= 3 ? mode : 1) : 1;
  state.Read_Overflow = 0;
  if (mailbox) {
    Channel_Mailbox& box = Mailbox_Of(thread.Current_Channel());
    std::lock_guard lock(box.Mutex);
    box.Setup_Read_Buffer.fill(0);
  }
}

size_t Build_Parameter_Frame(Channel_Thread& thread, uint8_t slot, int32_t& cursor, int32_t count,
                             const std::function<Packed_Word(int32_t)>& word) {
  Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
  const size_t ioa_len = std::min<size_t>(thread.Slots[slot].IOA_Len, 3);
  Asdu asdu;
  size_t at = Start_Asdu(link, iec_type::P_ME_NA_1, slot, iec_cot::Activation, 1, asdu);
  if (at == 0) return 0;
  const size_t limit = Asdu_Limit(thread, slot, Pack_Limit);
  uint8_t elements = 0;
  int32_t k = cursor;
  for (;; ++k) {
    const Packed_Word w = word(k);
    Put_Ioa(asdu, at, w.Ioa, ioa_len);
    asdu.Put(at++, static_cast<uint8_t>(w.Value));
    asdu.Put(at++, static_cast<uint8_t>(w.Value >> 8));
    asdu.Put(at++, Qpm);
    ++elements;
    if (at >= limit || k >= count) break;
  }
  cursor = k;
  return Close_Packed(thread, slot, asdu, at, elements, 0);
}

size_t Build_Mailbox_Frame(Channel_Thread& thread, uint8_t slot, uint8_t type, int32_t& cursor, int32_t count,
                           std::span<const uint16_t> words) {
  Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
  const size_t ioa_len = std::min<size_t>(thread.Slots[slot].IOA_Len, 3);
  Asdu asdu;
  size_t at = Start_Asdu(link, type, slot, Mailbox_Cause, 0x81, asdu);
  if (at == 0) return 0;
  const size_t limit = Asdu_Limit(thread, slot, Mailbox_Pack_Limit);
  Put_Ioa(asdu, at, static_cast<uint32_t>(cursor - 1), ioa_len);
  uint8_t elements = 0;
  int32_t k = cursor;
  for (;; ++k) {
    // A word beyond the words posted (a write of none, or one reset in
    // its middle) goes out as 0.
    const uint16_t v = k >= 1 && static_cast<size_t>(k) <= words.size() && k <= count ? words[static_cast<size_t>(k - 1)] : 0;
    asdu.Put(at++, static_cast<uint8_t>(v));
    asdu.Put(at++, static_cast<uint8_t>(v >> 8));
    asdu.Put(at++, Qpm);
    ++elements;
    if (at >= limit || k >= count) break;
  }
  cursor = k;
  return Close_Packed(thread, slot, asdu, at, elements, 0x80);
}

std::optional<size_t> Build_Transfer_Request(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  Legacy_Transfer& lt = Legacy_Transfers();
  Iec_Controller_State& s = state.Ctl[slot];
  if (lt.Module_Read_Pending.load() || state.Transfer_Cursor < 1) {
    if (state.Read_Mode < 1 || state.Read_Mode > 3) return std::nullopt;
    static constexpr uint8_t Qoi_By_Mode[] = {0, 36, 35, 34};  // groups 16, 15, 14
    const size_t n = Build_Interrogation(thread, slot, Qoi_By_Mode[state.Read_Mode], iec_cot::Activation, 0);
    s.Param_Read_Sent = 1;
    if (!Is_103(thread.Controller(slot))) s.Param_Read_Running = 1;
    state.Read_Mode = 0;
    return n;
  }
  const uint8_t channel = thread.Current_Channel();
  ++s.Step;
  if (state.Transfer_Confirmed) s.Step = Transfer_Write_Step;
  constexpr uint8_t Poll_1 = static_cast<uint8_t>(Link_Function::Request_Class_1);
  Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
  if (s.Step == Transfer_Write_Step) {
    state.Transfer_Confirmed = 0;
    Transfer_Wait_Seconds[channel] = 0;
    const std::optional<size_t> n = Next_Write_Frame(thread, state, slot);
    if (!n) state.Transfer_Cursor = 0;  // nothing is left to write
    return n;
  }
  if (s.Step >= First_Paced_Step && s.Step <= Last_Paced_Step) {
    // A lost confirmation holds the transfer for a few seconds only; its
    // words are not sent again and keep their echo flag 0.
    if (Transfer_Wait_Seconds[channel].load() >= Parameter_Confirmation_Wait)
      s.Step = Step_Number(Iec_Request_Step::None);
    return Build_Short_Frame_Fc(link, Poll_1, slot, thread.Send_Buffers[slot]);
  }
  s.Step = Step_Number(Iec_Request_Step::None);
  return Build_Short_Frame_Fc(link, Poll_1, slot, thread.Send_Buffers[slot]);
}

void Store_Parameter_Word(const Asdu_Context& asdu, uint32_t ioa, uint16_t word) {
  Channel_Thread& thread = asdu.Thread;
  TChannelRec& ch = thread.Channel();
  Legacy_Transfer& lt = Legacy_Transfers();
  lt.Transfer_Byte_Count += 1;
  if (ch.Mailbox_State.load() == Mailbox_Pending) {
    if (ioa >= static_cast<uint32_t>(Setup_Read_Words)) {
      // Beyond the read buffer: the read cannot be whole.
      if (!asdu.State.Read_Overflow)
        thread.Log("Mailbox read word at address " + std::to_string(ioa) +
                       " lies beyond the read buffer, dropped; from " +
                       Station_Name(thread.Channel(), thread.Controller(asdu.Slot)),
                   0, 0);
      asdu.State.Read_Overflow = 1;
      return;
    }
    {
      Channel_Mailbox& box = Mailbox_Of(thread.Current_Channel());
      std::lock_guard lock(box.Mutex);
      box.Setup_Read_Buffer[ioa] = word;
    }
    if (ioa == 0) ch.Mailbox_Length = word;
    ch.Mailbox_Position = static_cast<uint16_t>(ioa + 1);
    return;
  }
  const Legacy_Flags flags = Current_Legacy_Flags();
  {
    std::lock_guard lock(lt.Mutex);
    if (!Routed_To_Owner(lt, thread.Current_Channel(), asdu.Slot)) return;  // not the running transfer's controller
    const Word_Target w = Map_Legacy_Word(flags, lt.Tables.Module_Block_Layout, static_cast<int32_t>(ioa));
    if (w.Place == Word_Place::Qb1_Register) {
      if (lt.Tables.Qb1) lt.Tables.Qb1->SetRegister(w.Row, word, 0xFFFF);
    } else {
      const Cell cell = Cell_Of(lt.Tables, w);
      if (!cell.Value) {
        // No table of the running kind holds the address.
        ++lt.Owner.Dropped_Words;
        return;
      }
      *cell.Value = word;
      *cell.Flag = 1;
    }
  }
  if (flags.Qb1) {
    // A whole read is about 4704 words; the bar stops at its end.
    Show_Percent(thread, static_cast<int32_t>(lt.Transfer_Byte_Count.load()), Qb1_Read_Words,
                 lt.Views.Sync_Qb1_Progress);
    return;
  }
  if (lt.Module_Read_Pending.load()) {
    std::function<void(int)> bar = lt.Views.Module_Progress;
    if (flags.Converter && lt.Views.Converter_Progress) bar = [f = lt.Views.Converter_Progress](int p) { f(1, p); };
    Show_Percent(thread, static_cast<int32_t>(lt.Transfer_Byte_Count.load()),
                 static_cast<int32_t>(lt.Transfer_Total_Words.load()), bar);
  }
}

void Check_Parameter_Echo(const Asdu_Context& asdu, uint32_t ioa, uint16_t word) {
  Channel_Thread& thread = asdu.Thread;
  Iec_Master_State& state = asdu.State;
  TChannelRec& ch = thread.Channel();
  Legacy_Transfer& lt = Legacy_Transfers();
  const uint8_t mailbox_state = ch.Mailbox_State.load();
  if (mailbox_state == Mailbox_Pending || mailbox_state == Mailbox_Last_Sent) {
    bool differs = false;
    {
      Channel_Mailbox& box = Mailbox_Of(thread.Current_Channel());
      std::lock_guard lock(box.Mutex);
      const size_t length = std::min<size_t>(ch.Mailbox_Length.load(), box.Words.size());
      if (ioa < length)
        differs = box.Words[ioa] != word;
      else
        differs = !(static_cast<int32_t>(ioa) == state.Mailbox_Filler_Ioa && word == 0);
    }
    if (differs) ch.Mailbox_Direction = Mailbox_Dir_Failed;
  } else if (!lt.QB1_Transfer_Active.load()) {
    const Legacy_Flags flags = Current_Legacy_Flags();
    std::lock_guard lock(lt.Mutex);
    if (Routed_To_Owner(lt, thread.Current_Channel(), asdu.Slot)) {
      const Word_Target w = Map_Legacy_Word(flags, lt.Tables.Module_Block_Layout, static_cast<int32_t>(ioa));
      const Cell cell = Cell_Of(lt.Tables, w);
      if (cell.Value && *cell.Value == word) *cell.Flag = 1;
    }
  }
}

void Parameter_Echo_Ended(const Asdu_Context& asdu) {
  Iec_Master_State& state = asdu.State;
  if (asdu.Slot != state.Transfer_Controller) return;
  if (state.Transfer_Cursor <= 0) {
    // After every element of the ASDU: a window that sees the end reads
    // the echo flags of all of them.
    asdu.Thread.Controller(asdu.Slot).Answer_Ready = 1;
    Legacy_Transfer& lt = Legacy_Transfers();
    bool qb1_write = false;
    {
      std::lock_guard lock(lt.Mutex);
      const Legacy_Transfer_Owner* owner = Owner_On(lt, asdu.Thread.Current_Channel());
      qb1_write = owner && owner->Kind == Legacy_Transfer_Kind::Qb1 && !owner->Read && !owner->Withdrawn &&
                  owner->Slot == asdu.Slot;
    }
    // The QB1 window goes on with its next step at once.
    if (qb1_write) Post_To_Gui(asdu.Thread, lt.Views.Sync_Qb1_Write_Ended);
    // Only the echo of the last frame ends a mailbox write.
    TChannelRec& ch = asdu.Thread.Channel();
    if (ch.Mailbox_State.load() == Mailbox_Last_Sent) ch.Mailbox_State = Mailbox_Write_Done;
  }
  state.Transfer_Confirmed = 1;
}

void Parameter_Read_Ended(const Asdu_Context& asdu, bool mailbox_read) {
  Channel_Thread& thread = asdu.Thread;
  TChannelRec& ch = thread.Channel();
  Iec_Master_State& state = asdu.State;
  Legacy_Transfer& lt = Legacy_Transfers();
  thread.Controller(asdu.Slot).Answer_Ready = 1;
  state.Ctl[asdu.Slot].Param_Read_Running = 0;
  ch.Mailbox_Timeout = 0;
  if (mailbox_read) {
    if (state.Read_Overflow) {
      ch.Mailbox_Direction = Mailbox_Dir_Failed;
      ch.Mailbox_State = Mailbox_Write_Done;  // read as result 1
    } else {
      ch.Mailbox_Direction = Mailbox_Dir_Write;
      ch.Mailbox_State = Mailbox_Read_Done;
    }
    return;
  }
  bool owners_end = true;
  {
    std::lock_guard lock(lt.Mutex);
    // Another controller's group 16 interrogation ending (on this channel
    // or another) is not the end of the QB1 read.
    owners_end = Routed_To_Owner(lt, thread.Current_Channel(), asdu.Slot);
    if (Legacy_Transfer_Owner* owner = Owner_On(lt, thread.Current_Channel());
        owners_end && owner && owner->Dropped_Words > 0 && Settings.log_level > 1)
      thread.Log(std::to_string(owner->Dropped_Words) + " parameter words of controller " +
                     std::to_string(owner->Number) + " lie outside the tables of the transfer, dropped; " +
                     thread.Line_Words(),
                 0, 0);
  }
  if (!owners_end) return;
  if (lt.QB1_Transfer_Active.exchange(0)) {
    Post_To_Gui(thread, lt.Views.Sync_Qb1_Config);
    Post_To_Gui(thread, lt.Views.Sync_Qb1_Hide_Progress);
  }
  lt.Param_Transfer_Percent = 0.0;
}

}  // namespace conc
