#pragma once
// The type identifiers of the ASDUs this system sends and takes, under the
// mnemonics of the companion standards, and their causes of transmission,
// so that a decoder or builder says which ASDU it means. The master, the
// IEC 101 slave and the IEC 104 server use the same names; the identifier
// is the ASDU's first octet.

#include <cstdint>

namespace conc {

// IEC 60870-5-101 and -104.
namespace iec_type {

// Process information in monitor direction: plain, with a CP24 time tag
// (_TA_), with a CP56 time tag (_TB_ and the like).
inline constexpr uint8_t M_SP_NA_1 = 1;   // single point
inline constexpr uint8_t M_SP_TA_1 = 2;
inline constexpr uint8_t M_DP_NA_1 = 3;   // double point
inline constexpr uint8_t M_DP_TA_1 = 4;
inline constexpr uint8_t M_ST_NA_1 = 5;   // step position
inline constexpr uint8_t M_ST_TA_1 = 6;
inline constexpr uint8_t M_BO_NA_1 = 7;   // bitstring of 32 bits
inline constexpr uint8_t M_BO_TA_1 = 8;
inline constexpr uint8_t M_ME_NA_1 = 9;   // measured value, normalized
inline constexpr uint8_t M_ME_TA_1 = 10;
inline constexpr uint8_t M_ME_NB_1 = 11;  // measured value, scaled
inline constexpr uint8_t M_ME_TB_1 = 12;
inline constexpr uint8_t M_ME_NC_1 = 13;  // measured value, short float
inline constexpr uint8_t M_ME_TC_1 = 14;
inline constexpr uint8_t M_IT_NA_1 = 15;  // integrated total
inline constexpr uint8_t M_IT_TA_1 = 16;
inline constexpr uint8_t M_EP_TA_1 = 17;  // event of protection equipment, CP24
inline constexpr uint8_t M_EP_TB_1 = 18;  // packed start events of protection equipment, CP24
inline constexpr uint8_t M_EP_TC_1 = 19;  // packed output circuit information, CP24
inline constexpr uint8_t M_PS_NA_1 = 20;  // packed single points with status change detection
inline constexpr uint8_t M_ME_ND_1 = 21;  // measured value, normalized, without quality descriptor
inline constexpr uint8_t M_SP_TB_1 = 30;
inline constexpr uint8_t M_DP_TB_1 = 31;
inline constexpr uint8_t M_ST_TB_1 = 32;
inline constexpr uint8_t M_BO_TB_1 = 33;
inline constexpr uint8_t M_ME_TD_1 = 34;
inline constexpr uint8_t M_ME_TE_1 = 35;
inline constexpr uint8_t M_ME_TF_1 = 36;
inline constexpr uint8_t M_IT_TB_1 = 37;
inline constexpr uint8_t M_EP_TD_1 = 38;
inline constexpr uint8_t M_EP_TE_1 = 39;
inline constexpr uint8_t M_EP_TF_1 = 40;

// Process information in control direction.
inline constexpr uint8_t C_SC_NA_1 = 45;  // single command
inline constexpr uint8_t C_DC_NA_1 = 46;  // double command
inline constexpr uint8_t C_SE_NA_1 = 48;  // set point, normalized
inline constexpr uint8_t C_SE_NB_1 = 49;  // set point, scaled
inline constexpr uint8_t C_SE_NC_1 = 50;  // set point, short float

// System information.
inline constexpr uint8_t M_EI_NA_1 = 70;   // end of initialisation
inline constexpr uint8_t C_IC_NA_1 = 100;  // interrogation
inline constexpr uint8_t C_CI_NA_1 = 101;  // counter interrogation
inline constexpr uint8_t C_CS_NA_1 = 103;  // clock synchronisation
inline constexpr uint8_t C_RP_NA_1 = 105;  // reset process
inline constexpr uint8_t P_ME_NA_1 = 110;  // parameter of measured value, normalized

// Private range: a word of the controller mailbox (NVA, QPM).
inline constexpr uint8_t Mailbox_Word = 128;

}  // namespace iec_type

// IEC 60870-5-103. Its commands to a relay and their acknowledgements use
// the IEC 101 types C_SC_NA_1 and C_DC_NA_1 besides these.
namespace iec103_type {

inline constexpr uint8_t Time_Tagged_Message = 1;
inline constexpr uint8_t Time_Tagged_Message_Relative = 2;
inline constexpr uint8_t Measurands_I = 3;
inline constexpr uint8_t Time_Tagged_Measurands = 4;
inline constexpr uint8_t Identification = 5;
inline constexpr uint8_t Time_Synchronisation = 6;
inline constexpr uint8_t General_Interrogation = 7;
inline constexpr uint8_t Gi_Termination = 8;
inline constexpr uint8_t Measurands_II = 9;
inline constexpr uint8_t General_Command = 20;
inline constexpr uint8_t List_Of_Disturbances = 23;
inline constexpr uint8_t Disturbance_Order = 24;
inline constexpr uint8_t Disturbance_Ack = 25;
inline constexpr uint8_t Ready_For_Disturbance_Data = 26;
inline constexpr uint8_t Ready_For_Tags = 28;
inline constexpr uint8_t Tags = 29;
inline constexpr uint8_t End_Of_Transmission = 31;

// Private types of the relays served: points with their SIQ or DPI, plain
// or with a four-octet time, and integrated totals.
inline constexpr uint8_t Private_Single_Point = 65;
inline constexpr uint8_t Private_Single_Point_Time = 66;
inline constexpr uint8_t Private_Double_Point = 67;
inline constexpr uint8_t Private_Double_Point_Time = 68;
inline constexpr uint8_t Private_Integrated_Total = 79;

}  // namespace iec103_type

// Causes of transmission of IEC 60870-5-101 and -104 (the six low bits of
// the cause octet; a relay's IEC 103 causes are numbered otherwise).
namespace iec_cot {

inline constexpr uint8_t Periodic = 1;
inline constexpr uint8_t Background = 2;
inline constexpr uint8_t Spontaneous = 3;
inline constexpr uint8_t Initialised = 4;
inline constexpr uint8_t Request = 5;
inline constexpr uint8_t Activation = 6;
inline constexpr uint8_t Activation_Con = 7;
inline constexpr uint8_t Deactivation = 8;
inline constexpr uint8_t Deactivation_Con = 9;
inline constexpr uint8_t Activation_Term = 10;
inline constexpr uint8_t Return_Remote = 11;  // return information caused by a remote command
inline constexpr uint8_t Return_Local = 12;   // return information caused by a local command
inline constexpr uint8_t Station_Interrogation = 20;
inline constexpr uint8_t Counter_Request = 37;  // requested by the general counter request
// A station's answers to a request it cannot place, sent back with the
// request's own ASDU and the P/N bit.
inline constexpr uint8_t Unknown_Type = 44;
inline constexpr uint8_t Unknown_Cause = 45;
inline constexpr uint8_t Unknown_Common_Address = 46;
inline constexpr uint8_t Unknown_Object_Address = 47;

// Interrogated by group 1..16, counted by group request 1..4.
constexpr uint8_t Group_Interrogation(uint8_t group) { return static_cast<uint8_t>(Station_Interrogation + group); }
constexpr uint8_t Group_Counter_Request(uint8_t group) { return static_cast<uint8_t>(Counter_Request + group); }

// The P/N bit: a negative confirmation.
inline constexpr uint8_t Negative = 0x40;

}  // namespace iec_cot

// Causes of transmission of IEC 60870-5-103.
namespace iec103_cot {

inline constexpr uint8_t Spontaneous = 1;
inline constexpr uint8_t Cyclic = 2;
inline constexpr uint8_t Reset_Frame_Count_Bit = 3;
inline constexpr uint8_t Reset_Communication_Unit = 4;
inline constexpr uint8_t Start_Restart = 5;
inline constexpr uint8_t Power_On = 6;
inline constexpr uint8_t Time_Synchronisation = 8;
inline constexpr uint8_t General_Interrogation = 9;
inline constexpr uint8_t Gi_Termination = 10;
inline constexpr uint8_t Local_Operation = 11;
inline constexpr uint8_t Remote_Operation = 12;
inline constexpr uint8_t General_Command = 20;  // in control direction
inline constexpr uint8_t Command_Ack = 20;      // positive acknowledgement of a command
inline constexpr uint8_t Command_Nack = 21;     // negative acknowledgement of a command
inline constexpr uint8_t Disturbance_Data = 31;
inline constexpr uint8_t Generic_Write_Ack = 40;
inline constexpr uint8_t Generic_Write_Nack = 41;
inline constexpr uint8_t Generic_Read_Valid = 42;
inline constexpr uint8_t Generic_Read_Invalid = 43;
inline constexpr uint8_t Generic_Write_Confirm = 44;
// The relays served: their command was carried out.
inline constexpr uint8_t Relay_Command_Done = 67;

}  // namespace iec103_cot

}  // namespace conc
