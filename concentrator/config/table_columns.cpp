#include "concentrator/config/table_columns.h"

#include "platform/plain_text.h"

namespace conc {

namespace {

using Kind = TColumnKind;
constexpr Kind Number = Kind::Number;
constexpr Kind Text = Kind::Text;
constexpr Kind Date_Time = Kind::Date_Time;
constexpr bool Required = true;
constexpr bool Optional = false;

constexpr TColumnDescription Columns[] = {
    // Ylem_kanal: the upper channels, towards the control centres.
    {"Ylem_kanal", "KANAL", Number, Required,
     "upper channel number, which objects name in YT_KONTR_1..YT_KONTR_5; rows after the 20th are not read"},
    {"Ylem_kanal", "PORT", Number, Required, "COM port of a serial upper channel (IEC 101 slave, Sarvo slave)"},
    {"Ylem_kanal", "KIIRUS", Number, Required, "line speed in bit/s, one of 110 to 115200; empty: 110"},
    {"Ylem_kanal", "PAARSUS", Text, Required,
     "parity: E even, O odd, anything else none; a digit 1 to 9 makes IEC 104 upper channels of the same digit a "
     "redundancy group"},
    {"Ylem_kanal", "DUPLEX_D_P", Text, Required,
     "P or H: radio or half-duplex line (RTS keyed around each send); I: a control centre's command is confirmed at "
     "once, not after the station's confirmation"},
    {"Ylem_kanal", "PROTOKOLL", Text, Required,
     "iec: IEC 60870-5-101 slave on the COM port; iec_tcp_ip: IEC 60870-5-104 (with PROT_VER 104); sarvo: Sarvo "
     "slave"},
    {"Ylem_kanal", "PROT_VER", Number, Required,
     "104 (or 107, 108): a channel of the IEC 104 server, which listens on 104_server_port of Vnk.conf"},
    {"Ylem_kanal", "LINK_AADR_PIKKUS", Number, Required, "octets of the link address (IEC 101); 1 on IEC 104"},
    {"Ylem_kanal", "ASDU_AADR_PIKKUS", Number, Required,
     "octets of the common address of ASDU, 1 or 2 (2 on IEC 104)"},
    {"Ylem_kanal", "INF_OBJ_AADR_PIKKUS", Number, Required,
     "octets of the information object address, 1 to 3 (3 on IEC 104)"},
    {"Ylem_kanal", "TOOS_J_E", Text, Required, "J or Y: the channel is in use; anything else: it is not"},
    {"Ylem_kanal", "SARVO_AADR", Number, Required, "Sarvo address (1 to 48) of the channel's status point"},
    {"Ylem_kanal", "JUHTIM_TS", Number, Required, "Sarvo point of the channel's control status"},
    {"Ylem_kanal", "JUHTIM_TJ", Number, Required, "Sarvo command point of the channel's control"},
    {"Ylem_kanal", "OLEKU_TS", Number, Required, "Sarvo point of the channel's state"},
    {"Ylem_kanal", "JUHTIM_BI_IEC_S", Number, Required, "id of the object that shows the channel's control status"},
    {"Ylem_kanal", "JUHTIM_BO_IEC_S", Number, Required, "id of the command object of the channel's control"},
    {"Ylem_kanal", "OLEKU_BI_IEC_S", Number, Required, "id of the object that shows the channel's state"},
    {"Ylem_kanal", "KOMMENTAAR", Text, Required,
     "comment; on IEC 104 the IPv4 address of the control centre the channel serves (with a leading * no other "
     "centre is given the channel)"},
    {"Ylem_kanal", "LINK_AADR", Number, Required, "link address (IEC 101)"},
    {"Ylem_kanal", "ASDU_AADR", Number, Required, "common address of ASDU under which the control centre gets the objects"},

    // Kanal: the channels to the field devices.
    {"Kanal", "KANAL", Number, Required,
     "channel number, which Kontr.KANAL names; rows after the 100th are not read"},
    {"Kanal", "PROTOKOLL", Text, Required,
     "protocol: iec, iec_bal-d (IEC 101 on a serial line, unbalanced or balanced), iec_tcp_ip (IEC 101 over TCP, or "
     "IEC 104 when the first controller's PROT_VER is 104), iec_b_tcp, iec_gprs, iec_gprs_b, iec_gprs_4, iec_cour, "
     "dnp, modbus, modbus_nw, modbus_tcp, sarvo, opc, 62056-21, 62056-21_t, 62056-21_g; svx_board, num_board and "
     "dial_out make the row the display boards' or the dial-out line's"},
    {"Kanal", "PORT", Number, Required,
     "COM port number 1 to 99 (the device of comN in Vnk.conf, else /dev/ttyS(N-1)); on TCP/IP the station's TCP "
     "port (0 on IEC 104: 2404)"},
    {"Kanal", "KIIRUS", Number, Required, "line speed in bit/s, one of 110 to 115200; empty: 110"},
    {"Kanal", "PAARSUS", Text, Required,
     "parity: E even, O odd, anything else none; a digit 1 to 9 makes iec_tcp_ip and iec_gprs_4 channels of the same "
     "digit a redundancy group"},
    {"Kanal", "DUPLEX_D_P", Text, Required,
     "P or H: radio or half-duplex line; M: radio with RTS/CTS handshake; G: Sarvo duplex; C: IEC polls for class 1 "
     "data; S or B: balanced frames without the direction bit; 2 or 3: IEC 104 timers of the Vnk.conf keys that "
     "begin 2s_ or 3s_"},
    {"Kanal", "KONTROLLEREID", Number, Optional,
     "written by the concentrator at every load: the number of the channel's Kontr rows"},
    {"Kanal", "TOOS_J_E", Text, Required,
     "J or Y: the channel is in use (and polled when one of its controllers is); anything else: it is not"},
    {"Kanal", "VIIDE", Number, Required, "milliseconds between raising RTS and sending (radio lines)"},
    {"Kanal", "SARVO_AADR", Number, Required, "Sarvo address (1 to 48) of the channel's status point"},
    {"Kanal", "OLEKU_TS", Number, Required, "Sarvo point of the channel's state"},
    {"Kanal", "OLEKU_BI_IEC_S", Number, Required, "id of the object that shows the channel's state"},
    {"Kanal", "KOMMENTAAR", Text, Required, "comment; on an opc channel the OPC server's name"},
    {"Kanal", "TELEFONI_NR", Text, Optional,
     "on TCP/IP the station's IPv4 address (such as 192.168.1.20); on GPRS the modem's identifier; on a dial-up "
     "line the number to dial (a leading * reads the modem's answer and hangs up, a leading # answers calls "
     "announced by RING; blanks and the separators - ( ) . are not dialled). A number that leaves nothing to dial "
     "(letters, separators or a mark alone) takes the channel out of use with a line in the log; only an empty "
     "field makes a serial channel a direct line"},
    {"Kanal", "KANALI_MAX_AEG", Number, Optional,
     "seconds: the longest call of a dial-up channel (empty: 300); on a serial line without modem the pause between "
     "polling rounds while every station is quiet"},
    {"Kanal", "KANALI_K_INTERV", Number, Optional,
     "minutes between the channel's general interrogations (empty or 0: once an hour at gi_time_sending_minute); "
     "also the link test period of a balanced line"},
    {"Kanal", "LOOMISE_TJ", Number, Optional, "Sarvo command point that asks for a dial-up connection"},
    {"Kanal", "OLEMASOLU_TS", Number, Optional, "Sarvo point of the connected state of a dial-up channel"},
    {"Kanal", "LOOMISE_BO_IEC_S", Number, Optional, "id of the command object that asks for a dial-up connection"},
    {"Kanal", "OLEMASOLU_BI_IEC_S", Number, Optional,
     "id of the object that shows the connected state of a dial-up channel"},
    {"Kanal", "ERR_DELAY", Number, Optional,
     "seconds a station must keep failing before it is declared failed (empty or 0: after allowed_comm_err failed "
     "exchanges)"},
    {"Kanal", "REMOVED_PERIOD", Number, Optional,
     "seconds a failed station stays out of the polling round (empty or 0: it is polled with the others)"},

    // Kontr: the controllers (stations, relays, meters) of the channels.
    {"Kontr", "KONTR", Number, Required,
     "controller number, which Objektid.AT_KONTR names; the station number of protocols that address stations by it"},
    {"Kontr", "KANAL", Number, Required, "the channel (Kanal.KANAL) that polls it; at most 32 controllers a channel"},
    {"Kontr", "PROT_VER", Number, Required,
     "protocol version: 101 IEC 101, 104 IEC 104 (on iec_tcp_ip), 106 IEC 104 whose spontaneous message without a "
     "time tag is an event even when it repeats the value held (on iec_tcp_ip), 103 an IEC 60870-5-103 relay, 102 "
     "such a relay on a line that echoes each frame of the master before the relay's answer; on other protocols "
     "their variant"},
    {"Kontr", "RETR_AADR", Number, Required,
     "Sarvo address (1 to 48) under which the controller appears to upper Sarvo channels"},
    {"Kontr", "LINK_AADR", Number, Required, "link address (IEC 101; 1 on IEC 104)"},
    {"Kontr", "ASDU_AADR", Number, Required, "common address of ASDU of the station"},
    {"Kontr", "LINK_AADR_PIKKUS", Number, Required,
     "octets of the link address, 0 to 2 (1 on IEC 104 and on an IEC 60870-5-103 relay)"},
    {"Kontr", "ASDU_AADR_PIKKUS", Number, Required,
     "octets of the common address of ASDU, 1 or 2 (2 on IEC 104, 1 on an IEC 60870-5-103 relay)"},
    {"Kontr", "INF_OBJ_AADR_PIKKUS", Number, Required,
     "octets of the information object address, 1 to 3 (3 on IEC 104; 2 on an IEC 60870-5-103 relay: its function "
     "type and information number)"},
    {"Kontr", "TOOS_J_E", Text, Required, "J or Y: the controller is polled; anything else: it is not"},
    {"Kontr", "AJA_KORR_J_E", Text, Required, "J or Y: the controller's clock is synchronised"},
    {"Kontr", "AJA_AADR", Number, Required,
     "the information object address inside the clock synchronisation, which goes to the controller's own link and "
     "common address, not as a broadcast; on an IEC 103 relay its function type and information number (255: "
     "function type 255, information number 0)"},
    {"Kontr", "JUHTIM_KANAL", Number, Required, "the upper Sarvo channel that may command the controller"},
    {"Kontr", "SARVO_AADR", Number, Required, "Sarvo address (1 to 48) of the controller's status point"},
    {"Kontr", "OLEKU_TS", Number, Required, "Sarvo point of the controller's state"},
    {"Kontr", "OLEKU_BI_IEC_S", Number, Required,
     "id of the object that shows the controller's state; the next three ids show its failed exchanges, the time "
     "since its counters were reset and its frames sent"},
    {"Kontr", "KOMMENTAAR", Text, Required,
     "comment; exactly LLL (nothing else) writes the controller's frames into the trace Comm_log.txt while the "
     "trace runs (the main window's Start GPRS log, or Start in its debug window)"},
    {"Kontr", "RIKKE_TS", Number, Optional,
     "not 0: the controller has a failure point, and the periodic interrogation synchronises its clock instead"},
    {"Kontr", "RIKKE_BI_IEC_S", Number, Optional, "id of the status object of the controller's failure"},

    // Objektid: the objects (points) of the process image.
    {"Objektid", "MOOTMISE_ID", Number, Required,
     "object id, unique: the key the concentrator writes the object's values back under"},
    {"Objektid", "TUUP", Text, Required,
     "object type, exact case: AI measured value, BI single or double point, II integrated total, AO set point, and "
     "their variants (AI_D, AI_CLR, BI_F, BI_NGI, ...); commands: BO_S_SE, BO_S_E (single), BO_D_SE, BO_D_E "
     "(double; SE with select before execute), also an IEC 60870-5-103 relay's general command; BO_D103 is read, "
     "but no command reaches it"},
    {"Objektid", "AT_KONTR", Number, Required, "the controller (Kontr.KONTR) that delivers the object"},
    {"Objektid", "AT_OBJ", Number, Required,
     "the object's address in its controller: information object address, register or point"},
    {"Objektid", "AT_VALJ_TUUP", Text, Required,
     "command qualifier: N_I, S_P (short pulse), L_P (long pulse), PRS, or a number ending in C or T; on a measured "
     "value of an IEC 60870-5-103 relay its position in the ASDU 3 or 9 (1 for the first value)"},
    {"Objektid", "KONV_TUUP", Text, Required,
     "routing, from where to where: IEC->IEC, IEC->SVX, SVX->IEC, COR->IEC, COR->SVX, DNP->IEC, DNP->SVX, MOD->IEC, "
     "MOD->SVX, or INTERNAL (the concentrator's own); anything else: not routed"},
    {"Objektid", "YT_KONTR_1", Number, Required,
     "the first upper channel (Ylem_kanal.KANAL) that passes the object on; on objects routed to Sarvo the Sarvo "
     "address"},
    {"Objektid", "YT_KONTR_2", Number, Required, "a further upper channel that passes the object on"},
    {"Objektid", "YT_KONTR_3", Number, Required, "a further upper channel that passes the object on"},
    {"Objektid", "YT_KONTR_4", Number, Required, "a further upper channel that passes the object on"},
    {"Objektid", "YT_KONTR_5", Number, Required, "a further upper channel that passes the object on"},
    {"Objektid", "YT_OBJ", Number, Required,
     "the object's address on its upper channels: information object address, or Sarvo point"},
    {"Objektid", "NIMI", Text, Required, "name, shown in the windows and log lines"},
    {"Objektid", "MIN_MAST_V", Number, Required, "the engineering value of the lowest normalised value (-1)"},
    {"Objektid", "MAX_MAST_V", Number, Required, "the engineering value of the highest normalised value (+1)"},
    {"Objektid", "VAARTUS", Number, Required,
     "the last value, written back by the concentrator (binary objects: the state plus 256 times its ASDU type)"},
    {"Objektid", "MUUTUSI", Number, Required, "changes since NULLIMISE_AEG, written back"},
    {"Objektid", "NULLIMISE_AEG", Date_Time, Required, "when MUUTUSI was last reset, written back"},
    {"Objektid", "TUNNUSED", Number, Required,
     "status word, written back (on commands the upper channel allowed to give them)"},
    {"Objektid", "LOKS", Number, Required, "deadband in per cent: a smaller change of a measured value is not passed on"},
    {"Objektid", "YHIK", Text, Required, "unit (kV, A, kWh, ...)"},
    {"Objektid", "KOHTI", Number, Required,
     "digits the numeric board shows; an integrated total (II) is kept modulo 10^KOHTI (10^9 when KOHTI is empty or "
     "0): set 10 to keep the whole 32-bit count"},
    {"Objektid", "KOHTI_PEALE_KOMA", Number, Required,
     "digits after the decimal point (ones place) and the power of ten scaled values are divided by (tens place)"},
    {"Objektid", "ALARMI_MIN", Number, Required, "lower alarm limit"},
    {"Objektid", "ALARMI_MAX", Number, Required, "upper alarm limit"},
    {"Objektid", "KRIITIL_ALARMI_MIN", Number, Required, "lower critical limit"},
    {"Objektid", "KRIITIL_ALARMI_MAX", Number, Required, "upper critical limit"},
    {"Objektid", "YT_JUHT_KANAL", Number, Required, "the upper channel allowed to command the object"},
    {"Objektid", "GRUPI_ID", Number, Required, "group of objects an internal command addresses together"},
    {"Objektid", "NULLI_PIIR", Number, Required, "values nearer 0 than this are passed on as 0"},
    {"Objektid", "KILBI_KONTR", Number, Required, "controller (1 to 32) of the mimic or numeric board that shows it"},
    {"Objektid", "KK_VALJUND", Number, Required, "output on that board controller"},
    {"Objektid", "DSIGN_ID", Number, Optional, "a second id of the object"},
    {"Objektid", "103_INF_NR", Number, Optional,
     "IEC 60870-5-103 information number: AT_OBJ (the function type) plus 256 times it addresses the relay's "
     "object; on a measured value the information number of its ASDU 3 or 9"},
    {"Objektid", "INVERSIOON", Text, Optional, "J or Y: binary states are inverted"},
};

bool Same_Name(std::string_view a, std::string_view b) { return platform::Lower_Case(a) == platform::Lower_Case(b); }

}  // namespace

std::span<const TColumnDescription> Column_Descriptions() { return Columns; }

const TColumnDescription* Describe_Column(std::string_view table, std::string_view column) {
  for (const TColumnDescription& d : Columns)
    if (Same_Name(d.Table, table) && Same_Name(d.Column, column)) return &d;
  return nullptr;
}

std::string_view Kind_Name(TColumnKind kind) {
  switch (kind) {
    case Kind::Number: return "number";
    case Kind::Text: return "text";
    case Kind::Date_Time: return "date-time";
  }
  return "number";
}

}  // namespace conc
