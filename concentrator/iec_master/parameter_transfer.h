#pragma once
// Parameter transfers of the configurators that have no port of their own:
// the legacy configurators' tables and flags (QB1 concentrator, DNP-to-IEC
// converter, RTU modules), the address maps of their words, and the thread
// side of every transfer that the channel's IEC master carries: the pick-up
// of a request, the read interrogation, the paced write frames, the words
// received and the echoes of the words written.
//
// Words travel as type 110 elements on reserved information object
// addresses:
//   60416 + register           QB1 registers
//   64512 .. 64543            converter common words 1..32
//   64544 + (device-1)*132+w-1 converter device words (6 x 132)
//   64512 .. 64526            RTU module common words 1..15
//   block first + row*16+col  RTU module AI, DI, formula and DO blocks

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "concentrator/iec_master/iec_master_state.h"
#include "concentrator/image/process_image.h"

namespace platform {
class Gui_Invoker;
}

namespace conc {

// The address of common word 1, the converter's and the RTU module's
// alike (word k on 64511 + k).
inline constexpr uint32_t Common_First_Ioa = 64512;

class Channel_Thread;
struct Asdu_Context;

// The QB1 register image as the transfer sees it: GetRegister reads a
// register (0 when not present), SetRegister stores (old & ~mask) | (value
// & mask). Called from channel threads while Legacy_Transfer::Mutex is
// held: an implementation keeps its own words and hands them to the GUI
// thread's image through the QB1 callbacks, never touching it directly.
class Qb1_Register_Access {
 public:
  virtual ~Qb1_Register_Access() = default;
  virtual uint16_t GetRegister(int32_t index) = 0;
  virtual void SetRegister(int32_t index, uint16_t value, uint16_t mask) = 0;
};

// Fixed table sizes of the RTU module buffers (rows of 16 words).
inline constexpr int Module_Row_Words = 16;
inline constexpr int Module_AI_Rows = 12;
inline constexpr int Module_DI_Rows = 24;
inline constexpr int Module_Formula_Rows = 24;
inline constexpr int Module_DO_Rows = 8;
inline constexpr int Module_Common_Words = 16;

struct TModuleBlockLayout {
  int32_t AI_First = 0;
  int32_t AI_Words = 0;  // words per row
  int32_t AI_Rows = 0;
  int32_t DI_First = 0;
  int32_t DI_Words = 0;
  int32_t DI_Rows = 0;
  int32_t DO_First = 0;
  int32_t DO_Words = 0;
  int32_t DO_Rows = 0;
  int32_t Formula_Words = 0;
  int32_t Formula_Rows = 0;
};

// A layout whose rows and words fit the fixed tables.
bool Module_Layout_Fits(const TModuleBlockLayout& layout);

template <int Rows>
struct Module_Block {
  std::array<std::array<uint16_t, Module_Row_Words + 1>, Rows + 1> Words{};  // [1..Rows][1..16]
  std::array<std::array<uint8_t, Module_Row_Words + 1>, Rows + 1> Flags{};
};

struct TModuleParameterBuffers {
  std::array<uint16_t, Module_Common_Words + 1> Common{};  // 1..16
  std::array<uint8_t, Module_Common_Words + 1> Common_Flags{};
  Module_Block<Module_AI_Rows> AI;
  Module_Block<Module_DI_Rows> DI;
  Module_Block<Module_Formula_Rows> Formula;
  Module_Block<Module_DO_Rows> DO;
};

inline constexpr int Converter_Common_Count = 32;
inline constexpr int Converter_Common_Written = 27;
inline constexpr int Converter_Devices = 6;
inline constexpr int Converter_Device_Words = 132;

// The tables the legacy windows fill and read (guarded by Legacy_Transfer::Mutex).
struct Legacy_Transfer_Tables {
  std::array<uint16_t, Converter_Common_Count + 1> Converter_Common_Values{};  // 1..32
  std::array<uint8_t, Converter_Common_Count + 1> Converter_Common_Echo{};
  std::array<std::array<uint16_t, Converter_Device_Words + 1>, Converter_Devices + 1> Converter_Device_Values{};
  std::array<std::array<uint8_t, Converter_Device_Words + 1>, Converter_Devices + 1> Converter_Device_Echo{};
  TModuleParameterBuffers Module_Parameter_Buffers;
  TModuleBlockLayout Module_Block_Layout;
  int32_t QB1_First_Register = 0;
  int32_t QB1_Register_Count = 0;
  Qb1_Register_Access* Qb1 = nullptr;
};

// The window callbacks; each runs in the GUI thread through the invoker.
struct Legacy_Transfer_Views {
  std::function<void(int)> Sync_Qb1_Progress;    // percent
  std::function<void()> Sync_Qb1_Config;         // the registers just read
  std::function<void()> Sync_Qb1_Hide_Progress;
  std::function<void()> Sync_Qb1_Write_Ended;    // the last frame of a write confirmed
  std::function<void(int bar, int percent)> Converter_Progress;  // bars 1..3
  std::function<void(int percent)> Module_Progress;
};

// Which configurator owns the legacy transfer that runs.
enum class Legacy_Transfer_Kind : uint8_t { None, Qb1, Converter, Rtu_Module };

// The one legacy transfer at a time: who posted it, where it went, whether
// the channel has taken it, and whether it was withdrawn after that (the
// channel drops it at its next turn; until then no new transfer starts).
struct Legacy_Transfer_Owner {
  Legacy_Transfer_Kind Kind = Legacy_Transfer_Kind::None;
  uint8_t Channel = 0;
  uint8_t Slot = 0;
  int16_t Number = 0;
  bool Read = false;
  bool Taken = false;
  bool Withdrawn = false;
  int32_t Dropped_Words = 0;  // received words no table of the transfer holds
};

struct Legacy_Transfer {
  // One lock for the tables shared by the windows and the channel threads
  // and for the owner; a leaf lock (nothing else is taken while it is held).
  std::mutex Mutex;
  Legacy_Transfer_Tables Tables;
  Legacy_Transfer_Owner Owner;
  Legacy_Transfer_Views Views;  // set before the threads start

  Shared<uint8_t> Conv_Transfer_Active;
  Shared<uint8_t> Conv_Common_Write;
  Shared<uint8_t> Conv_Io_Write;
  Shared<uint8_t> QB1_Transfer_Active;
  Shared<uint8_t> QB1_Write_Pending;
  Shared<uint8_t> Module_Read_Pending;
  Shared<uint8_t> Module_Common_Write;
  Shared<uint8_t> Module_AI_Transfer;
  Shared<uint8_t> Module_DI_Transfer;
  Shared<uint8_t> Module_DO_Transfer;
  Shared<uint8_t> Rtu_Modules_Transfer;
  Shared<double> Param_Transfer_Percent;
  Shared<uint32_t> Transfer_Byte_Count;
  Shared<uint32_t> Transfer_Total_Words;  // the words a module read expects
};

Legacy_Transfer& Legacy_Transfers();

// ---- the owner (GUI thread)

// The countdown of a parameter transfer on a channel, in seconds: the
// table value of the channel's speed, five times longer on the network
// channels. The windows and the channel thread use the same.
uint16_t Legacy_Transfer_Timeout(const TChannelRec& channel);

enum class Legacy_Post_Result : uint8_t {
  Posted,
  Busy,           // a transfer runs, or a withdrawn one is not dropped yet
  No_Controller,  // no IEC channel holds that controller number
};
struct Legacy_Post {
  Legacy_Post_Result Result = Legacy_Post_Result::No_Controller;
  uint8_t Channel = 0;
  uint8_t Slot = 0;
  uint16_t Timeout = 0;  // Legacy_Transfer_Timeout of the channel
};

// Posts a read or write of controller `number` for `kind`: finds the first
// IEC channel and slot holding it (channels 1..100, slots 1..32), clears
// the slot's Answer_Ready and the transfer counters, runs `prepare` on the
// tables (the caller's words and flags; it runs only when the post goes
// ahead), then sets the controller field and raises Mailbox_Request last.
Legacy_Post Post_Legacy_Transfer(Legacy_Transfer_Kind kind, int16_t number, bool read,
                                 const std::function<void(Legacy_Transfer_Tables&)>& prepare = {});
// Ends `kind`'s transfer. Finished (Answer_Ready seen) frees the owner at
// once; otherwise (a time-out, a cancel) the request is withdrawn from the
// channel, and when the channel had taken it already the owner stays until
// the channel has dropped it.
void End_Legacy_Transfer(Legacy_Transfer_Kind kind, bool finished);
// A copy of the owner.
Legacy_Transfer_Owner Current_Legacy_Owner();
// The channel has ended the transfer posted to (channel, slot): its
// Answer_Ready is set. False for a place outside the tables.
bool Legacy_Answer_Ready(uint8_t channel, uint8_t slot);

// ---- the owner (channel thread)

// At the channel's turn: drops a withdrawn transfer of this channel.
void Drop_Withdrawn_Transfer(Channel_Thread& thread, Iec_Master_State& state);

// Seconds since the last write frame of a channel (1..100); the main cycle
// counts them up to 65,534.
extern std::array<Shared<uint16_t>, Max_Channels + 1> Transfer_Wait_Seconds;
// Seconds a write frame waits for its confirmation before the transfer
// goes on without it; a window waits as long for the last one.
inline constexpr uint16_t Parameter_Confirmation_Wait = 6;
inline constexpr uint16_t Transfer_Wait_Limit = 65534;

// Where a received or echoed word belongs.
enum class Word_Place : uint8_t {
  None,
  Qb1_Register,
  Converter_Common,
  Converter_Device,
  Module_Common,
  Module_AI,
  Module_DI,
  Module_Formula,
  Module_DO,
};

struct Word_Target {
  Word_Place Place = Word_Place::None;
  int32_t Row = 0;  // register, converter device, block row
  int32_t Word = 0; // word of the device/row, common word
};

// The legacy place of the word at `ioa` by the flags that are set (the
// mailbox is tested before, by the callers).
struct Legacy_Flags {
  bool Qb1 = false;
  bool Converter = false;
  bool AI = false;
  bool DI = false;
  bool DO = false;
};
Legacy_Flags Current_Legacy_Flags();
Word_Target Map_Legacy_Word(const Legacy_Flags& flags, const TModuleBlockLayout& layout, int32_t ioa);

// ---- thread side (the channel's IEC master)

// Pick-up of a posted write or read (planning step 8).
void Start_Param_Write(Channel_Thread& thread, Iec_Master_State& state);
void Start_Param_Read(Channel_Thread& thread, Iec_Master_State& state);

// Request rule 8: the read interrogation or the next write frame or poll
// for the transfer controller; nullopt when the transfer has nothing to
// send (the turn falls through to commands and polling).
std::optional<size_t> Build_Transfer_Request(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot);

// The frame builders; each packs words from `cursor` while they fit, leaves
// `cursor` on the last word packed and returns the frame length.
// `word(k)` gives word k (1-based) and its information object address.
struct Packed_Word {
  uint32_t Ioa = 0;
  uint16_t Value = 0;
};
size_t Build_Parameter_Frame(Channel_Thread& thread, uint8_t slot, int32_t& cursor, int32_t count,
                             const std::function<Packed_Word(int32_t)>& word);
size_t Build_Mailbox_Frame(Channel_Thread& thread, uint8_t slot, uint8_t type, int32_t& cursor, int32_t count,
                           std::span<const uint16_t> words);

// A type 110 element that fed no object (a received word).
void Store_Parameter_Word(const Asdu_Context& asdu, uint32_t ioa, uint16_t word);
// A type 110/128 element with cause 7 (the echo of a written word).
void Check_Parameter_Echo(const Asdu_Context& asdu, uint32_t ioa, uint16_t word);
// After the last element of such an ASDU: the echo of the last frame ends
// the write (Answer_Ready of the transfer's controller).
void Parameter_Echo_Ended(const Asdu_Context& asdu);
// The termination of a group 14..16 interrogation (the end of a read).
void Parameter_Read_Ended(const Asdu_Context& asdu, bool mailbox_read);

}  // namespace conc
