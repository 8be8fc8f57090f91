#pragma once
// tshark's dissectors as the independent reader of what our protocol code
// sent on a TCP connection: the recorded chunks become a hex dump, text2pcap
// wraps them as TCP packets towards the given port, and tshark decodes them
// with the dissector named for that port and prints the asked fields.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

inline bool Tshark_Available() {
  return std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") == 0;
}

inline std::string Shell_Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One output line per packet, its fields split at '|'; inside a field the
// values of several protocol data units of the packet are joined by ','.
inline std::vector<std::vector<std::string>> Tshark_Fields(const std::vector<std::vector<uint8_t>>& packets,
                                                           uint16_t port, const std::string& dissector,
                                                           const std::vector<std::string>& preferences,
                                                           const std::vector<std::string>& fields) {
  TempDir dir;
  {
    std::ofstream dump(dir / "dump.txt");
    char hex[4];
    for (const auto& p : packets) {
      dump << "0000";
      for (uint8_t b : p) {
        std::snprintf(hex, sizeof hex, " %02x", b);
        dump << hex;
      }
      dump << "\n";
    }
  }
  const std::string pcap = (dir / "dump.pcap").string();
  std::string cmd = "text2pcap -q -T 40000," + std::to_string(port) + " " + Shell_Quote((dir / "dump.txt").string()) +
                    " " + Shell_Quote(pcap) + " && tshark -r " + Shell_Quote(pcap) + " -d tcp.port==" +
                    std::to_string(port) + "," + dissector;
  for (const auto& p : preferences) cmd += " -o " + Shell_Quote(p);
  cmd += " -T fields -E separator='|'";
  for (const auto& f : fields) cmd += " -e " + f;
  cmd += " 2>/dev/null";
  std::vector<std::vector<std::string>> rows;
  FILE* out = ::popen(cmd.c_str(), "r");
  if (!out) return rows;
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  ::pclose(out);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> row;
    std::string cell;
    std::istringstream cells(line);
    while (std::getline(cells, cell, '|')) row.push_back(cell);
    row.resize(fields.size());
    rows.push_back(row);
  }
  return rows;
}

inline std::vector<std::string> Split_Values(const std::string& field) {
  std::vector<std::string> out;
  std::string v;
  std::istringstream in(field);
  while (std::getline(in, v, ',')) out.push_back(v);
  return out;
}

// One IEC 104 APDU as tshark read it. Numbers as tshark prints them
// (type and utype in hex, the rest decimal); empty where the APDU has none.
struct Tshark_Apdu {
  int Type = -1;     // 0 I, 1 S, 3 U
  int Utype = -1;    // 0x01 STARTDT act, 0x02 con, 0x04 STOPDT act, 0x08 con, 0x10 TESTFR act, 0x20 con
  int Tx = -1;       // N(S) of an I-frame
  int Rx = -1;       // N(R) of an I- or S-frame
  int Typeid = -1;   // the ASDU of an I-frame (requests carry one object)
  int Cause = -1;
  int Addr = -1;
  int Ioa = -1;
  int Select = -1;   // S/E bit of a single or double command
  int Qoi = -1;      // qualifier of an interrogation
};

// The APDUs of the client's chunks, in order. tshark prints each field as
// a list per packet; the lists are laid out again per APDU by its format:
// utype belongs to U-frames, tx and the ASDU fields to I-frames, rx to I-
// and S-frames.
inline std::vector<Tshark_Apdu> Decode_104_With_Tshark(const std::vector<std::vector<uint8_t>>& chunks,
                                                       uint16_t port = 2404) {
  const std::vector<std::string> fields{"iec60870_104.type", "iec60870_104.utype", "iec60870_104.tx",
                                        "iec60870_104.rx", "iec60870_asdu.typeid", "iec60870_asdu.causetx",
                                        "iec60870_asdu.addr", "iec60870_asdu.ioa", "iec60870_asdu.dco.se",
                                        "iec60870_asdu.sco.se", "iec60870_asdu.qoi"};
  std::vector<Tshark_Apdu> out;
  auto number = [](const std::string& s) {
    if (s.empty()) return -1;
    if (s == "True") return 1;
    if (s == "False") return 0;
    return static_cast<int>(std::stol(s, nullptr, 0));
  };
  for (const auto& row : Tshark_Fields(chunks, port, "iec60870_104", {}, fields)) {
    const auto types = Split_Values(row[0]);
    const auto utypes = Split_Values(row[1]), tx = Split_Values(row[2]), rx = Split_Values(row[3]);
    const auto ids = Split_Values(row[4]), causes = Split_Values(row[5]), addrs = Split_Values(row[6]),
               ioas = Split_Values(row[7]), dco = Split_Values(row[8]), sco = Split_Values(row[9]),
               qoi = Split_Values(row[10]);
    size_t u = 0, i = 0, r = 0, d = 0, s = 0, q = 0;
    for (const auto& t : types) {
      Tshark_Apdu a;
      a.Type = number(t);
      if (a.Type == 3 && u < utypes.size()) a.Utype = number(utypes[u++]);
      if (a.Type != 3 && r < rx.size()) a.Rx = number(rx[r++]);
      if (a.Type == 0) {
        if (i < tx.size()) a.Tx = number(tx[i]);
        if (i < ids.size()) a.Typeid = number(ids[i]);
        if (i < causes.size()) a.Cause = number(causes[i]);
        if (i < addrs.size()) a.Addr = number(addrs[i]);
        if (i < ioas.size()) a.Ioa = number(ioas[i]);
        if (a.Typeid == 46 && d < dco.size()) a.Select = number(dco[d++]);
        if (a.Typeid == 45 && s < sco.size()) a.Select = number(sco[s++]);
        if (a.Typeid == 100 && q < qoi.size()) a.Qoi = number(qoi[q++]);
        ++i;
      }
      out.push_back(a);
    }
  }
  return out;
}

}  // namespace testing_support
