#pragma once
// The routines of the neighbouring subsystems that the program drives:
// configuration tables, event files and counters, image services, the
// server link. Each is a replaceable function so that the program is wired
// to the real routine where it exists (program_wiring.cpp) and tests can
// watch the calls; an empty function means this build has no such routine
// yet and the step is skipped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace conc {

struct TCoreServices {
  // Configuration tables: the table part of a load (Ylem_kanal, Kanal,
  // Kontr, the controller counts, Objektid, the last values of Objektid_p);
  // throws when the tables cannot be used, leaving the image as it was.
  std::function<void()> Load_Configuration_Tables;
  // At start-up: the temporary files that killed table writes left.
  std::function<void()> Remove_Stale_Table_Files;
  std::function<void()> Write_Back_Objects;
  // Checks a replacement table set in a folder before it replaces the live
  // one; returns an empty text when it can be loaded, else why not.
  std::function<std::string(const std::filesystem::path& folder)> Check_Table_Set;
  // At start-up, once the settings are read: why the configuration folder
  // cannot carry this run (no tables in it, files this user may not
  // write), empty when it can (app/folder_check.h).
  std::function<std::string()> Configuration_Folder_Problem;
  // Whether the device configurator was started for an unattended transfer
  // (--read-ssh, --write-ssh). It needs none of the concentrator's tables:
  // headless, a folder that cannot carry the concentrator then leaves the
  // concentrator unstarted rather than ending the program under the
  // transfer.
  std::function<bool()> Unattended_Transfer_Asked;

  // Event files and error counters.
  std::function<void()> Load_Error_Counters;
  std::function<void()> Save_Error_Counters;
  std::function<void()> Rotate_Events_File;
  std::function<void()> Reload_Sarvo_Event_Rings;
  std::function<void()> Write_New_Sarvo_Events;
  std::function<void()> Release_Sarvo_Event_Rings;
  // Selects today's events file; true when it already existed.
  std::function<bool()> Find_Events_File;
  std::function<void()> Check_Free_Disk_Space;
  // Copies the current events file to the partner's data folder.
  std::function<bool()> Copy_Events_To_Mirror;

  // Image services.
  std::function<void(int32_t object_id, uint8_t state)> Set_Status_Object;
  std::function<void(int32_t object_id, double value)> Set_Internal_Analog_Value;
  std::function<void(int channel, int controller)> Reset_Comm_Counters;
  std::function<void(uint8_t sarvo_address, uint8_t point, bool log)> Set_Sarvo_Point;
  std::function<void(int object_type)> Acknowledge_Objects;
  std::function<void(int32_t position, bool valid)> Set_Object_Valid;
  std::function<void()> Zero_Change_Counters;

  // Upper-server link and listening sockets.
  std::function<void()> Create_socket;
  std::function<void()> Keep_alive_message;
  std::function<void()> Send_Meantime_Messages;
  std::function<void()> Close_Server_Sockets;
  // Once the threads have ended in order (a stop; a reconfiguration,
  // before the tables are loaded anew): each command the upper server gave
  // that is still open gets its line with what is known of it, and one no
  // thread took is withdrawn.
  std::function<void()> Close_Server_Commands;
  // The server link's reconnect timers and message waits, every 100 ms;
  // each second also the next piece of an over-long read (not while the
  // sockets are to be recreated).
  std::function<void(bool every_second, bool sockets_failed)> Tick_Server_Link;
  // The IEC 104 server socket of the upper channels: opened once the
  // channel threads exist, when an upper channel in use is an IEC 104 one
  // and it is not open yet (a reload that adds the first such channel
  // opens it); a port another program holds is tried again from the
  // second's tick until it is free. Its tick cleans the client table every
  // second while a disconnect left work and every minute in any case.
  std::function<void()> Open_104_Server;
  // What the upper channels could not deliver to their control centres at
  // an orderly stop: kept for the next start once every thread has ended
  // (a group whose changes are lost is said, and its objects' write-back
  // keeps no station's tag); at start-up, before the threads are made, put
  // back for the channels to send first. False when changes the stations'
  // acknowledged are lost (not kept, or queued and neither delivered nor
  // kept): the stop is then no normal one.
  std::function<bool()> Keep_Undelivered_Events;
  std::function<void()> Take_Kept_Events;
  // Around a reload of the tables, while no thread runs: what still waits
  // for the control centres goes as the new tables route it.
  std::function<void()> Note_Kept_Channels;
  std::function<void()> Reroute_Kept_Events;
  // Every tick of the main cycle (and once a minute with `every_minute`):
  // the server's work, and the note of what went of the kept changes.
  std::function<void(bool every_minute)> Tick_104_Server;
  // The GPRS registration socket: opened at the end of start-up (and after
  // a reload) when a channel in use is reached through a GPRS modem and it
  // is not open yet, and tried again from the second's tick while another
  // program holds the port; its tick
  // runs a requested repair of its tables every second and its re-check
  // countdowns every minute.
  std::function<void()> Open_Gprs_Server;
  std::function<void(bool every_minute)> Tick_Gprs_Server;
  // Whether a GPRS channel's modem has registered with the GPRS server.
  std::function<bool(int channel)> Gprs_Channel_Bound;
};

}  // namespace conc
