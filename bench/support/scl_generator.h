/*
 * Builds complete IEC 61850 SCL documents in memory as strings, by plain appending, so the same
 * argument gives the same text each time. The two generators are independent and keep no state
 * that changes between calls. Each writes header, communication, IEDs and type templates in the
 * order the SCL schema asks for. The sections refer to one another only by name: access points to
 * IEDs, report controls to data sets, logical nodes to LNodeTypes, and those to DOTypes and
 * DATypes. The names are rebuilt from loop counters at both ends, so a change to a name or a
 * modulus has to be made on each side.
 */
#pragma once
// A substation SCD of the size integrators hand over: per IED 3 LDevices of
// 40 LNs (GGIO, MMXU, CSWI, XCBR in turn) with DOIs, four data sets of 60
// members and four report controls; shared DataTypeTemplates of 2,000
// LNodeTypes, 3,000 DOTypes (SPS, INS, WYE with phase SDOs, DPC with SBOw,
// DPS, SPC), 1,500 DATypes and 200 EnumTypes; every IED on one of two
// SubNetworks. The benchmarks and the reader's tests use it.
//
// Generate_Ied_Scd writes one large IED instead: a gateway or RTU that
// publishes `signals` signals (a multiple of 10) through data sets of 400
// members, with the same few types for every logical node.

#include <algorithm>
#include <string>

namespace scl_bench {

// The IED part grows with ied_count, while the templates have a fixed size; a count of 0 still
// gives both SubNetworks and the full templates.
inline std::string Generate_Scd(int ied_count) {
  // The position in this array is the key to everything below: data set members, logical nodes and
  // LNodeTypes each pick their class with an index modulo 4, and the switches on that remainder
  // rely on the same order.
  static const char* const classes[] = {"GGIO", "MMXU", "CSWI", "XCBR"};
  std::string out;
  // An estimate that spares repeated reallocation, about 80,000 characters per IED and 2,000,000
  // for the templates. It is no limit; the string grows if the text is longer.
  out.reserve(static_cast<size_t>(ied_count) * 80000 + 2000000);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<SCL xmlns=\"http://www.iec.ch/61850/2003/SCL\" version=\"2007\" revision=\"B\">\n";
  out += "<Header id=\"generated\"/>\n<Communication>\n";
  for (int net = 0; net < 2; ++net) {
    out += "<SubNetwork name=\"N" + std::to_string(net) + "\" type=\"8-MMS\">\n";
    // Starting at the net's number and stepping by 2 puts even IEDs on N0 and odd ones on N1, so
    // each IED is connected once.
    for (int ied = net; ied < ied_count; ied += 2) {
      out += "<ConnectedAP iedName=\"IED" + std::to_string(ied) + "\" apName=\"S1\"><Address>";
      // The second octet is the net and the last runs from 1 to 250, which avoids host numbers 0
      // and 255. IED 251 is on net 1 and gets 251 / 250 = 1 and 251 % 250 + 1 = 2, thus 10.1.1.2.
      out += "<P type=\"IP\">10." + std::to_string(net) + "." + std::to_string(ied / 250) + "." +
             std::to_string(ied % 250 + 1) + "</P><P type=\"IP-SUBNET\">255.255.0.0</P></Address></ConnectedAP>\n";
    }
    out += "</SubNetwork>\n";
  }
  out += "</Communication>\n";
  for (int ied = 0; ied < ied_count; ++ied) {
    // Must match the iedName written in the Communication section, which spells it out separately.
    const std::string name = "IED" + std::to_string(ied);
    out += "<IED name=\"" + name + "\" type=\"Bay\" manufacturer=\"Gen\" desc=\"Bay " + std::to_string(ied) +
           "\">\n<AccessPoint name=\"S1\"><Server><Authentication/>\n";
    for (int ld = 0; ld < 3; ++ld) {
      const std::string ld_inst = "LD" + std::to_string(ld);
      out += "<LDevice inst=\"" + ld_inst + "\">\n<LN0 lnClass=\"LLN0\" inst=\"\" lnType=\"LLN0_T\">\n";
      // Only LD0's LN0 holds data sets and report controls; their members reach into all three
      // LDevices.
      if (ld == 0) {
        for (int set = 0; set < 4; ++set) {
          out += "<DataSet name=\"DS" + std::to_string(set) + "\">\n";
          for (int m = 0; m < 60; ++m) {
            // Numbers the members 0 to 239 across the four sets. The LDevice changes at every
            // member and the logical node at every third, so 0 to 119 visit all 120 nodes once and
            // 120 to 239 visit them again with another object or attribute. No member is repeated.
            // Member 5 of set 2 has i = 125: LDevice 2, ln = 41 % 40 = 1, so MMXU with lnInst 2
            // and, on the second pass, PhV.
            const int i = set * 60 + m;
            const int member_ld = i % 3;
            const int ln = (i / 3) % 40;
            const bool second = i >= 120;
            const char* ln_class = classes[ln % 4];
            std::string do_name;
            std::string da_name;
            std::string fc = "ST";
            switch (ln % 4) {
              case 0: do_name = second ? "Ind2" : "Ind1"; break;
              case 1: do_name = second ? "PhV" : "A"; fc = "MX"; break;
              // CSWI and XCBR have one data object here, so the second pass tells its members
              // apart by attribute instead of by object.
              default: do_name = "Pos"; da_name = second ? "q" : ""; break;
            }
            // lnInst counts from 1 while ln counts from 0, as in the LN elements below. With
            // da_name empty the daName attribute is left out and the member names the whole data
            // object.
            out += "<FCDA ldInst=\"LD" + std::to_string(member_ld) + "\" prefix=\"\" lnClass=\"" + ln_class +
                   "\" lnInst=\"" + std::to_string(ln + 1) + "\" doName=\"" + do_name + "\"" +
                   (da_name.empty() ? std::string() : " daName=\"" + da_name + "\"") + " fc=\"" + fc + "\"/>\n";
          }
          out += "</DataSet>\n";
        }
        for (int rc = 0; rc < 4; ++rc) {
          // One report control for each data set of this LN0; the IED name in rptID keeps the
          // identifiers distinct between IEDs.
          out += "<ReportControl name=\"brcb" + std::to_string(rc) + "\" datSet=\"DS" + std::to_string(rc) +
                 "\" intgPd=\"5000\" rptID=\"" + name + "rc" + std::to_string(rc) +
                 "\" confRev=\"1\" buffered=\"true\" bufTime=\"100\"/>\n";
        }
      }
      out += "</LN0>\n";
      for (int ln = 0; ln < 40; ++ln) {
        // Numbers the logical nodes through the whole file, 120 to an IED, and wraps at the 2,000
        // LNodeTypes. As 120, 40 and 2000 are all multiples of 4, type % 4 equals ln % 4 and the
        // type's class agrees with the node's. IED 17, LD0, ln 5 gives 2045 % 2000 = 45, and both
        // 45 and 5 select MMXU.
        const int type = (ied * 120 + ld * 40 + ln) % 2000;
        out += "<LN prefix=\"\" lnClass=\"" + std::string(classes[ln % 4]) + "\" inst=\"" + std::to_string(ln + 1) +
               "\" lnType=\"LNT" + std::to_string(type) + "\">";
        switch (ln % 4) {
          case 0:
            out += "<DOI name=\"Ind1\" desc=\"Alarm " + std::to_string(ln) + "\"/><DOI name=\"Ind2\" desc=\"Trip\"/>"
                   "<DOI name=\"SPCSO1\" desc=\"Lamp\"/>";
            break;
          case 1: out += "<DOI name=\"A\" desc=\"Currents\"/><DOI name=\"PhV\" desc=\"Voltages\"/>"; break;
          default: out += "<DOI name=\"Pos\" desc=\"Breaker " + std::to_string(ln) + "\"/>"; break;
        }
        out += "</LN>\n";
      }
      out += "</LDevice>\n";
    }
    out += "</Server></AccessPoint>\n</IED>\n";
  }
  out += "<DataTypeTemplates>\n<LNodeType id=\"LLN0_T\" lnClass=\"LLN0\"><DO name=\"Mod\" type=\"INS_0\"/></LNodeType>\n";
  for (int k = 0; k < 2000; ++k) {
    // Four LNodeTypes share each number: LNT1, LNT501, LNT1001 and LNT1501 all use WYE_1. The
    // modulus must not exceed the count of the DOType loop below, or the references would have no
    // target.
    const std::string n = std::to_string(k % 500);
    out += "<LNodeType id=\"LNT" + std::to_string(k) + "\" lnClass=\"" + classes[k % 4] + "\">";
    switch (k % 4) {
      case 0:
        out += "<DO name=\"Ind1\" type=\"SPS_" + n + "\"/><DO name=\"Ind2\" type=\"SPS_" + n +
               "\"/><DO name=\"Cnt1\" type=\"INS_" + n + "\"/><DO name=\"SPCSO1\" type=\"SPC_" + n + "\"/>";
        break;
      case 1: out += "<DO name=\"A\" type=\"WYE_" + n + "\"/><DO name=\"PhV\" type=\"WYE_" + n + "\"/>"; break;
      case 2: out += "<DO name=\"Pos\" type=\"DPC_" + n + "\"/>"; break;
      default: out += "<DO name=\"Pos\" type=\"DPS_" + n + "\"/>"; break;
    }
    out += "</LNodeType>\n";
  }
  for (int k = 0; k < 500; ++k) {
    const std::string n = std::to_string(k);
    out += "<DOType id=\"SPS_" + n + "\" cdc=\"SPS\"><DA name=\"stVal\" fc=\"ST\" bType=\"BOOLEAN\" dchg=\"true\"/>"
           "<DA name=\"q\" fc=\"ST\" bType=\"Quality\"/></DOType>\n";
    out += "<DOType id=\"INS_" + n + "\" cdc=\"INS\"><DA name=\"stVal\" fc=\"ST\" bType=\"INT32\"/></DOType>\n";
    out += "<DOType id=\"WYE_" + n + "\" cdc=\"WYE\"><SDO name=\"phsA\" type=\"CMV_0\"/><SDO name=\"phsB\" "
           "type=\"CMV_0\"/><SDO name=\"phsC\" type=\"CMV_0\"/></DOType>\n";
    // SBOw and Oper share one structure, OperD with the same number, which is written further down
    // in this pass; SCL references go by id, so the order does not matter.
    out += "<DOType id=\"DPC_" + n + "\" cdc=\"DPC\"><DA name=\"stVal\" fc=\"ST\" bType=\"Dbpos\"/><DA name=\"SBOw\" "
           "fc=\"CO\" bType=\"Struct\" type=\"OperD_" + n + "\"/><DA name=\"Oper\" fc=\"CO\" bType=\"Struct\" "
           "type=\"OperD_" + n + "\"/></DOType>\n";
    out += "<DOType id=\"DPS_" + n + "\" cdc=\"DPS\"><DA name=\"stVal\" fc=\"ST\" bType=\"Dbpos\"/></DOType>\n";
    out += "<DOType id=\"SPC_" + n + "\" cdc=\"SPC\"><DA name=\"stVal\" fc=\"ST\" bType=\"BOOLEAN\"/><DA "
           "name=\"Oper\" fc=\"CO\" bType=\"Struct\" type=\"OperS_" + n + "\"/></DOType>\n";
    out += "<DAType id=\"OperD_" + n + "\"><BDA name=\"ctlVal\" bType=\"BOOLEAN\"/><BDA name=\"ctlNum\" "
           "bType=\"INT8U\"/></DAType>\n";
    out += "<DAType id=\"OperS_" + n + "\"><BDA name=\"ctlVal\" bType=\"BOOLEAN\"/></DAType>\n";
    out += "<DAType id=\"Vec_" + n + "\"><BDA name=\"mag\" bType=\"FLOAT32\"/></DAType>\n";
  }
  for (int k = 0; k < 200; ++k) {
    out += "<EnumType id=\"Enum" + std::to_string(k) + "\"><EnumVal ord=\"0\">off</EnumVal><EnumVal "
           "ord=\"1\">on</EnumVal></EnumType>\n";
  }
  out += "</DataTypeTemplates>\n</SCL>\n";
  return out;
}

// One IED of `signals` signals, `signals` a multiple of 10: groups of a
// GGIO, an MMXU, a CSWI and an XCBR, 1,000 logical nodes to an LDevice,
// each group giving ten signals: Ind1 and Ind2, the three phases of A,
// the CSWI's and the XCBR's Pos, the XCBR's Pos.q, and the controls of
// SPCSO1 and of the CSWI's Pos. Every XCBR's Pos is listed once more in an
// events data set, as a relay lists a trip in two of them.
inline std::string Generate_Ied_Scd(int signals) {
  // Four logical nodes per group make the 1,000 of an LDevice.
  constexpr int GroupsPerLDevice = 250;
  constexpr int MembersPerDataSet = 400;
  // Integer division drops a remainder: 1,005 signals give 100 groups, the same as 1,000. Below 10
  // there are no groups and no LDevice is written.
  const int groups = signals / 10;
  std::string out;
  out.reserve(static_cast<size_t>(groups) * 1100 + 20000);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<SCL xmlns=\"http://www.iec.ch/61850/2003/SCL\" version=\"2007\" revision=\"B\">\n";
  out += "<Header id=\"generated\"/>\n<Communication>\n<SubNetwork name=\"N0\" type=\"8-MMS\">\n"
         "<ConnectedAP iedName=\"RTU\" apName=\"S1\"><Address><P type=\"IP\">10.0.0.1</P></Address>"
         "</ConnectedAP>\n</SubNetwork>\n</Communication>\n";
  out += "<IED name=\"RTU\" type=\"Gateway\" manufacturer=\"Gen\">\n<AccessPoint name=\"S1\"><Server>\n";
  for (int first = 0, ld = 0; first < groups; first += GroupsPerLDevice, ++ld) {
    const int last = std::min(groups, first + GroupsPerLDevice);
    const std::string ld_inst = "LD" + std::to_string(ld);
    auto member = [&](const char* ln_class, int group, const char* do_name, const char* da_name, const char* fc) {
      // Instance numbers restart at 1 in each LDevice: group 260 lies in LD1, where first is 250,
      // and becomes lnInst 11. The LN elements below use the same formula.
      out += "<FCDA ldInst=\"" + ld_inst + "\" lnClass=\"" + ln_class + "\" lnInst=\"" +
             std::to_string(group - first + 1) + "\" doName=\"" + do_name + "\"";
      if (*da_name) out += std::string(" daName=\"") + da_name + "\"";
      out += std::string(" fc=\"") + fc + "\"/>\n";
    };
    out += "<LDevice inst=\"" + ld_inst + "\">\n<LN0 lnClass=\"LLN0\" inst=\"\" lnType=\"LLN0_T\">\n";
    int set = 0;
    // Starting as if a set were full makes the first listed member open DS0, without a special
    // case.
    int in_set = MembersPerDataSet;
    // A member of the data sets of 400, a new one begun when one is full.
    auto listed = [&](const char* ln_class, int group, const char* do_name, const char* da_name, const char* fc) {
      if (in_set == MembersPerDataSet) {
        // Before DS0 there is nothing to close. The last set is closed after the loop, which is
        // sound because an LDevice always has at least one group.
        if (set > 0) out += "</DataSet>\n";
        out += "<DataSet name=\"DS" + std::to_string(set++) + "\">\n";
        in_set = 0;
      }
      ++in_set;
      member(ln_class, group, do_name, da_name, fc);
    };
    // Six members a group give 1,500 for a full LDevice, thus sets of 400, 400, 400 and 300. A
    // group may straddle two sets: the 67th puts its first four members in DS0 and both XCBR
    // members in DS1.
    for (int group = first; group < last; ++group) {
      listed("GGIO", group, "Ind1", "", "ST");
      listed("GGIO", group, "Ind2", "", "ST");
      // Listed as a whole object, so this one member carries the three phase signals.
      listed("MMXU", group, "A", "", "MX");
      listed("CSWI", group, "Pos", "", "ST");
      listed("XCBR", group, "Pos", "", "ST");
      listed("XCBR", group, "Pos", "q", "ST");
    }
    out += "</DataSet>\n<DataSet name=\"Events\">\n";
    // Calls member directly, so these entries neither count towards the 400 nor open a numbered
    // set.
    for (int group = first; group < last; ++group) member("XCBR", group, "Pos", "", "ST");
    out += "</DataSet>\n";
    // By now set is the number of numbered data sets; Events gets no report control.
    for (int k = 0; k < set; ++k) {
      out += "<ReportControl name=\"brcb" + std::to_string(k) + "\" datSet=\"DS" + std::to_string(k) +
             "\" buffered=\"true\"/>\n";
    }
    out += "</LN0>\n";
    for (int group = first; group < last; ++group) {
      const std::string inst = std::to_string(group - first + 1);
      // Taken from the file-wide group number, and within the eight variants the templates define:
      // group 260 uses variant 4 for all four of its nodes.
      const std::string variant = std::to_string(group % 8);
      out += "<LN lnClass=\"GGIO\" inst=\"" + inst + "\" lnType=\"GGIO_" + variant +
             "\"><DOI name=\"Ind1\" desc=\"Alarm " + std::to_string(group) +
             "\"/><DOI name=\"SPCSO1\" desc=\"Lamp\"/></LN>\n";
      out += "<LN lnClass=\"MMXU\" inst=\"" + inst + "\" lnType=\"MMXU_" + variant +
             "\"><DOI name=\"A\" desc=\"Currents\"/></LN>\n";
      out += "<LN lnClass=\"CSWI\" inst=\"" + inst + "\" lnType=\"CSWI_" + variant +
             "\"><DOI name=\"Pos\" desc=\"Bay " + std::to_string(group) + "\"/></LN>\n";
      out += "<LN lnClass=\"XCBR\" inst=\"" + inst + "\" lnType=\"XCBR_" + variant + "\"/>\n";
    }
    out += "</LDevice>\n";
  }
  out += "</Server></AccessPoint>\n</IED>\n";
  out += "<DataTypeTemplates>\n<LNodeType id=\"LLN0_T\" lnClass=\"LLN0\"><DO name=\"Mod\" type=\"INS\"/></LNodeType>\n";
  // The variants differ only in id and share the same DOTypes. The count must cover the modulus
  // that picks the variant above.
  for (int k = 0; k < 8; ++k) {
    const std::string n = std::to_string(k);
    out += "<LNodeType id=\"GGIO_" + n + "\" lnClass=\"GGIO\"><DO name=\"Ind1\" type=\"SPS\"/><DO name=\"Ind2\" "
           "type=\"SPS\"/><DO name=\"SPCSO1\" type=\"SPC\"/></LNodeType>\n";
    out += "<LNodeType id=\"MMXU_" + n + "\" lnClass=\"MMXU\"><DO name=\"A\" type=\"WYE\"/></LNodeType>\n";
    out += "<LNodeType id=\"CSWI_" + n + "\" lnClass=\"CSWI\"><DO name=\"Pos\" type=\"DPC\"/></LNodeType>\n";
    out += "<LNodeType id=\"XCBR_" + n + "\" lnClass=\"XCBR\"><DO name=\"Pos\" type=\"DPS\"/></LNodeType>\n";
  }
  out += "<DOType id=\"INS\" cdc=\"INS\"><DA name=\"stVal\" fc=\"ST\" bType=\"INT32\"/></DOType>\n"
         "<DOType id=\"SPS\" cdc=\"SPS\"><DA name=\"stVal\" fc=\"ST\" bType=\"BOOLEAN\"/><DA name=\"q\" fc=\"ST\" "
         "bType=\"Quality\"/></DOType>\n"
         "<DOType id=\"WYE\" cdc=\"WYE\"><SDO name=\"phsA\" type=\"CMV\"/><SDO name=\"phsB\" type=\"CMV\"/>"
         "<SDO name=\"phsC\" type=\"CMV\"/></DOType>\n"
         "<DOType id=\"CMV\" cdc=\"CMV\"><DA name=\"cVal\" fc=\"MX\" bType=\"Struct\" type=\"Vec\"/></DOType>\n"
         "<DOType id=\"DPC\" cdc=\"DPC\"><DA name=\"stVal\" fc=\"ST\" bType=\"Dbpos\"/><DA name=\"SBOw\" fc=\"CO\" "
         "bType=\"Struct\" type=\"OperD\"/><DA name=\"Oper\" fc=\"CO\" bType=\"Struct\" type=\"OperD\"/></DOType>\n"
         "<DOType id=\"DPS\" cdc=\"DPS\"><DA name=\"stVal\" fc=\"ST\" bType=\"Dbpos\"/><DA name=\"q\" fc=\"ST\" "
         "bType=\"Quality\"/></DOType>\n"
         "<DOType id=\"SPC\" cdc=\"SPC\"><DA name=\"stVal\" fc=\"ST\" bType=\"BOOLEAN\"/><DA name=\"Oper\" fc=\"CO\" "
         "bType=\"Struct\" type=\"OperS\"/></DOType>\n"
         "<DAType id=\"OperD\"><BDA name=\"ctlVal\" bType=\"BOOLEAN\"/><BDA name=\"ctlNum\" "
         "bType=\"INT8U\"/></DAType>\n"
         "<DAType id=\"OperS\"><BDA name=\"ctlVal\" bType=\"BOOLEAN\"/></DAType>\n"
         "<DAType id=\"Vec\"><BDA name=\"mag\" bType=\"FLOAT32\"/></DAType>\n";
  out += "</DataTypeTemplates>\n</SCL>\n";
  return out;
}

}  // namespace scl_bench
