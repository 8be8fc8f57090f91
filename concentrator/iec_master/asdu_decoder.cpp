#include "concentrator/iec_master/asdu_decoder.h"

#include <array>
#include <cstdio>
#include <string>

#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/iec_master/asdu_element_walk.h"
#include "concentrator/iec_master/monitor_handlers.h"
#include "concentrator/iec_master/owed_command_ends.h"
#include "concentrator/iec_master/parameter_transfer.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/object_index.h"
#include "concentrator/settings/settings.h"
#include "platform/clock_setter.h"

namespace conc {

namespace {

// End of initialisation (type 70): after a cold or warm start (COI cause
// 4) the spontaneous marks of an interrogation no longer hold, and what
// the station would have sent while it started is lost: it is
// interrogated (a station that restarts between two polls of a shared
// line, or behind a gateway that keeps the connection, shows no outage).
void End_Of_Initialisation(const Asdu_Context& asdu) {
  if (asdu.Header.Cause != iec_cot::Initialised) return;
  // Values of the burst before it were marked under the old start.
  asdu.Thread.Values().Flush();
  Clear_Interrogation_Marks();
  asdu.State.Ctl[asdu.Slot].Restart_Announced();
  // Nor will it end a command it took before.
  Forget_Station_Ends(asdu.Thread, asdu.State, asdu.Slot, Iec_Station_Return::Restarted);
}

// The station interrogates this master (balanced lines): the answer is the
// confirmation and the termination (request rule 5).
void Interrogation_Confirmed(const Asdu_Context& asdu, uint8_t qoi) {
  asdu.State.Station_Gi_Qualifier = qoi;
  asdu.State.Station_Gi_Stage = 1;
}

// The first two objects (0 where there is none) of the family that an
// element at `address` feeds, through the direct index of the controller
// the common address named.
std::array<int32_t, 2> Fed_Objects(const Asdu_Context& asdu, uint8_t object_class, int32_t address,
                                   std::vector<int32_t>& scratch) {
  std::array<int32_t, 2> found{0, 0};
  size_t k = 0;
  for (const int32_t n : Find_Iec_Source_Objects(asdu.Thread.Current_Channel(), asdu.Slot, address, scratch)) {
    if (!Object_Type_Fits(object_class, Code(Object_At(n).Object_Type))) continue;
    found[k++] = n;
    if (k == found.size()) break;
  }
  return found;
}

}  // namespace

int32_t Find_Object(uint8_t object_class, int16_t controller, int32_t address, int32_t after,
                    std::vector<int32_t>& scratch) {
  for (int32_t n : Find_Objects_At_Source(controller, address, scratch)) {
    if (n <= after) continue;
    const TObjectRec& o = Object_At(n);
    if (o.Routing != TRoutingCode::Iec_To_Svx && o.Routing != TRoutingCode::Iec_To_Iec) continue;
    if (Object_Type_Fits(object_class, Code(o.Object_Type))) return n;
  }
  return 0;
}

void Log_Asdu_Outcome(const Asdu_Context& asdu, const Asdu_Decode_Result& result) {
  Channel_Thread& t = asdu.Thread;
  switch (result.Outcome) {
    case Asdu_Outcome::Complete:
      return;
    case Asdu_Outcome::Unknown_Type:
      t.Log("IEC ASDU of unknown type " + std::to_string(asdu.Header.Type) + " dropped, from " +
                Station_Name(t.Channel(), t.Controller(asdu.Slot)),
            0, 0);
      return;
    case Asdu_Outcome::Truncated:
      t.Log("IEC ASDU of type " + std::to_string(asdu.Header.Type) + " cut short: " + std::to_string(result.Elements) +
                " of its " + std::to_string(asdu.Header.Count) + " elements read, from " +
                Station_Name(t.Channel(), t.Controller(asdu.Slot)),
            0, 0);
      return;
    case Asdu_Outcome::Extra_Bytes:
      t.Log("IEC ASDU of type " + std::to_string(asdu.Header.Type) + " longer than its " +
                std::to_string(asdu.Header.Count) + " elements, the rest not read, from " +
                Station_Name(t.Channel(), t.Controller(asdu.Slot)),
            0, 0);
      return;
  }
}

void Clock_From_Rtu(const Asdu_Context& asdu, std::span<const uint8_t> cp56) {
  if (cp56.size() < Cp56_Length) return;
  if (Settings.log_level > 1) {
    const TTimeTag d = Read_Cp56_Time(cp56.first<Cp56_Length>());
    // The tag's milliseconds of the minute as seconds and milliseconds.
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u.%03u", unsigned{d.Hour}, unsigned{d.Minute},
                  unsigned{d.Msec} / 1000u, unsigned{d.Msec} % 1000u);
    const std::string line = "Time_message from RTU, Cause " + std::to_string(asdu.Header.Cause) + " - " +
                             std::to_string(d.Day) + "." + std::to_string(d.Month) + "." + std::to_string(d.Year) +
                             " " + clock + (d.Source == Time_Source_Invalid ? " IV" : "") +
                             (d.Summer_Time ? " SU " : " ") + "from " +
                             Station_Name_At_Link(asdu.Thread.Channel(), asdu.Thread.Controller(asdu.Slot));
    asdu.Thread.Log(line, 0, 0);
  }
  // A version-2 controller is the time master of the concentrator: its
  // spontaneous clock message sets the PC clock (clock_control decides
  // whether the setter really sets it or only logs it).
  if (asdu.Header.Cause != iec_cot::Spontaneous || asdu.Thread.Controller(asdu.Slot).Prot_Ver != 2) return;
  const auto wanted = Local_Time_From_Cp56(cp56.first<Cp56_Length>(), platform::Current_Clock().Now_Local());
  if (!wanted) {
    asdu.Thread.Log("Time_message from RTU with an invalid time, PC clock not set; from " +
                        Station_Name(asdu.Thread.Channel(), asdu.Thread.Controller(asdu.Slot)),
                    0, 0);
    return;
  }
  if (!platform::Current_Clock_Setter().Set_Local_Time(*wanted))
    asdu.Thread.Log("Time_message from RTU, PC clock not set; from " +
                        Station_Name(asdu.Thread.Channel(), asdu.Thread.Controller(asdu.Slot)),
                    0, 0);
}

Asdu_Decode_Result Decode_Objects(const Asdu_Context& asdu) {
  const uint8_t type = asdu.Header.Type;
  const uint8_t object_class = Object_Class_Of_Type(type);
  std::vector<int32_t> scratch;
  const Asdu_Decode_Result result = Walk_Elements(asdu, [&](uint32_t address, std::span<const uint8_t> body) {
    switch (type) {
      case iec_type::M_EI_NA_1:
        End_Of_Initialisation(asdu);
        return;
      case iec_type::C_IC_NA_1:
        Interrogation_Confirmed(asdu, body[0]);
        return;
      case iec_type::C_CS_NA_1:
        Clock_From_Rtu(asdu, body);
        return;
      case iec_type::C_CI_NA_1: case iec_type::C_RP_NA_1:  // nothing to store
        return;
      case iec_type::P_ME_NA_1:
        // A parameter word: an object of the parameter family takes it
        // as a value; any other word belongs to a parameter transfer.
        if (Fed_Objects(asdu, object_class, static_cast<int32_t>(address), scratch)[0] == 0)
          Store_Parameter_Word(asdu, address, static_cast<uint16_t>(body[0] | (body[1] << 8)));
        return;
      default:
        break;
    }
    if (object_class == 0) return;
    const auto [first, second] = Fed_Objects(asdu, object_class, static_cast<int32_t>(address), scratch);
    if (first == 0) return;
    Decode_Monitor_Element(asdu, first, body);
    if (second != 0) Decode_Monitor_Element(asdu, second, body);
  });
  // What was read whole is stored, also when the ASDU ended early.
  asdu.Thread.Values().Store_Unless_Held();
  Log_Asdu_Outcome(asdu, result);
  return result;
}

}  // namespace conc
