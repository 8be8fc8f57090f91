/*
 * Checks how a setup configuration answers edits, lookups, template changes and resets. Each test
 * builds its own configuration, fills it, runs one or more operations and compares counts,
 * pointers and field values, so no state passes from one test to the next. Two of the suites are
 * driven by tables, where a new case is a new row. Where events matter, a recorder is hooked up
 * before the operation, and its list of questions and changes is compared in full and in order.
 * The last test chains most operations on one configuration to exercise ownership and destruction.
 */
#include "setup/model/setup_base_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "setup/model/integer_range.h"
#include "setup_fixture.h"

namespace setup {
namespace {

using testing_support::AddDevice;
using testing_support::AddPorts;
using testing_support::EventRecorder;
using testing_support::LogRecorder;
using testing_support::TestConfiguration;
using Events = std::vector<std::string>;

// A configuration of 5 ports, 3 devices (of 1, 3 and 2 objects) and 4
// formula objects, made silently.
void FiveThreeFour(TGWSetupBaseData& data) {
  // The list holds one number per port, so its length sets the port count.
  AddPorts(data, {1, 1, 0, 3, 1});
  // The second argument is the port index and the third the object count, so the devices sit on
  // ports 0, 1 and 4. The numbering test relies on these positions.
  AddDevice(data, 0, 1);
  AddDevice(data, 1, 3);
  AddDevice(data, 4, 2);
  // A null source takes the formula template, and position -1 appends.
  data.InsertFormulasSilent(nullptr, -1, 4);
}

// Turns all the counts into one string, so a single comparison shows an unwanted change in any
// list. The starting configuration gives "5 ports, 3 devices (1 3 2), 4 formulas".
std::string Sizes(const TGWSetupBaseData& data) {
  std::string out = std::to_string(data.PortCount()) + " ports, " + std::to_string(data.DeviceCount()) + " devices (";
  // The numbers in brackets are the object counts in device order, so the text also shows which
  // device was removed or copied, not just how many are left.
  for (int i = 0; i < data.DeviceCount(); ++i) out += (i ? " " : "") + std::to_string(data.GetDevice(i)->ObjectCount());
  // The wording is fixed, so a count of one still reads "1 formulas" and the expected strings must
  // match that.
  return out + "), " + std::to_string(data.FormulaCount()) + " formulas";
}

// ---------------------------------------------------------------------------
// Events and veto queries of every operation.

struct EventCase {
  // Becomes the last part of the generated test name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  // GoogleTest finds this friend through argument-dependent lookup and prints the row by name;
  // otherwise a failure would show the raw bytes of the struct.
  friend void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }
  // Lets rows with different signatures share one column: removals return their count, inserts go
  // through Made, and void calls end in a comma expression that yields 0.
  std::function<int(TGWSetupBaseData&)> operation;  // its count answer, or 0
  // Each entry is "ask" or "change" with three numbers, the first being the kind: 7 ports, 8
  // devices, 9 objects, 10 formulas, 0 the whole configuration. For ports, devices and formulas an
  // ask gives index and count; for objects it gives device index and count. An insert's change
  // gives the position after the last new item: two ports put at 1 give "change 7 3 -1". For
  // objects the device index comes first, so three objects put at 1 in device 2 give "change 9 2
  // 4".
  Events events;
  int result;
  const char* sizes;  // after the operation
  // What the recorder answers to an "ask". The default lets a row leave it out; a refused row ends
  // in false and must show the ask, no change, a result of 0 and the old sizes.
  bool allow = true;
};

// Adds nothing to the base class: each run builds its configuration in the test body.
class EditEvents : public testing::TestWithParam<EventCase> {};

TEST_P(EditEvents, AsTheTableSays) {
  const EventCase& c = GetParam();
  TestConfiguration data;
  FiveThreeFour(data);
  // Attached after the filling, so the list starts empty and holds only what the operation under
  // test raises.
  EventRecorder recorder(data);
  recorder.allow = c.allow;
  EXPECT_EQ(c.operation(data), c.result);
  EXPECT_EQ(recorder.events, c.events);
  EXPECT_EQ(Sizes(data), c.sizes);
  // Both flags must be down after every row, including those that raise them: silence lasts for
  // one operation and must not leak into the next.
  EXPECT_FALSE(data.NoChangeEvent);
  EXPECT_FALSE(data.NoConfirm);
}

// Reduces an insert's pointer answer to 1 or 0, so inserts fit the same integer column as
// removals. It tells that something was made, not how many; the sizes string shows that.
int Made(const void* item) { return item ? 1 : 0; }

// The removal rows fix how arguments are cut. A count past the end is shortened: RemovePorts(3, 9)
// of 5 ports asks for 2. A negative count becomes 0. An index equal to the count stays and leaves
// nothing to remove, while one beyond it falls back to the last item, so RemovePorts(9, 1) removes
// port 4. The question is asked with the cut count, even when that is 0, but a change follows only
// if something goes. Objects differ: a device keeps its first object, so index 0 becomes 1, and a
// device with one object raises no question.
INSTANTIATE_TEST_SUITE_P(
    Table, EditEvents,
    testing::Values(EventCase{"insert_ports",
                              [](auto& d) { return Made(d.InsertPortsFrom(nullptr, 1, 2)); },
                              {"change 7 3 -1"},
                              1,
                              "7 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"insert_ports_appending",
                              [](auto& d) { return Made(d.InsertPorts(0, -4, 1)); },
                              {"change 7 6 -1"},
                              1,
                              "6 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"remove_ports",
                              [](auto& d) { return d.RemovePorts(1, 2); },
                              {"ask 7 1 2", "change 7 1 -1"},
                              2,
                              "3 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"remove_ports_cut_to_the_end",
                              [](auto& d) { return d.RemovePorts(3, 9); },
                              {"ask 7 3 2", "change 7 3 -1"},
                              2,
                              "3 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"remove_ports_at_the_count",
                              [](auto& d) { return d.RemovePorts(d.PortCount(), 1); },
                              {"ask 7 5 0"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"remove_ports_beyond_is_the_last",
                              [](auto& d) { return d.RemovePorts(9, 1); },
                              {"ask 7 4 1", "change 7 4 -1"},
                              1,
                              "4 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"remove_ports_negative_count",
                              [](auto& d) { return d.RemovePorts(1, -2); },
                              {"ask 7 1 0"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"remove_ports_refused",
                              [](auto& d) { return d.RemovePorts(0, 2); },
                              {"ask 7 0 2"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas",
                              false},
                    EventCase{"clear_ports",
                              [](auto& d) { return (d.ClearPorts(), 0); },
                              {"change 7 1 -1"},
                              0,
                              "0 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"insert_devices",
                              [](auto& d) { return Made(d.InsertDevices(-1, false, 1, 2)); },
                              {"change 8 3 -1", "change 9 1 -1"},
                              1,
                              "5 ports, 5 devices (1 1 1 3 2), 4 formulas"},
                    EventCase{"insert_device_copies",
                              [](auto& d) { return Made(d.InsertDevices(1, true, -1, 1)); },
                              {"change 8 4 -1", "change 9 1 -1"},
                              1,
                              "5 ports, 4 devices (1 3 2 3), 4 formulas"},
                    EventCase{"remove_devices",
                              [](auto& d) { return d.RemoveDevices(1, 1); },
                              {"ask 8 1 1", "change 8 1 -1", "change 9 1 -1"},
                              1,
                              "5 ports, 2 devices (1 2), 4 formulas"},
                    EventCase{"remove_devices_refused",
                              [](auto& d) { return d.RemoveDevices(1, 1); },
                              {"ask 8 1 1"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas",
                              false},
                    EventCase{"remove_devices_negative_count",
                              [](auto& d) { return d.RemoveDevices(0, -1); },
                              {"ask 8 0 0"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"clear_devices",
                              [](auto& d) { return (d.ClearDevices(), 0); },
                              {"change 8 1 -1", "change 9 1 -1"},
                              0,
                              "5 ports, 0 devices (), 4 formulas"},
                    EventCase{"insert_objects",
                              [](auto& d) { return Made(d.InsertObjects(2, nullptr, 1, 3)); },
                              {"change 9 2 4"},
                              1,
                              "5 ports, 3 devices (1 3 5), 4 formulas"},
                    EventCase{"insert_objects_appending",
                              [](auto& d) { return Made(d.InsertObjectsLike(1, 2, 1, -1, 2)); },
                              {"change 9 1 5"},
                              1,
                              "5 ports, 3 devices (1 5 2), 4 formulas"},
                    EventCase{"insert_objects_no_such_device",
                              [](auto& d) { return Made(d.InsertObjects(3, nullptr, 0, 1)); },
                              {},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"remove_objects_keeps_the_first",
                              [](auto& d) { return d.RemoveObjects(1, 0, 5); },
                              {"ask 9 1 2", "change 9 1 1"},
                              2,
                              "5 ports, 3 devices (1 1 2), 4 formulas"},
                    EventCase{"remove_objects_of_a_one_object_device",
                              [](auto& d) { return d.RemoveObjects(0, 0, 1); },
                              {},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"remove_objects_refused",
                              [](auto& d) { return d.RemoveObjects(1, 1, 1); },
                              {"ask 9 1 1"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas",
                              false},
                    EventCase{"remove_objects_zero_count",
                              [](auto& d) { return d.RemoveObjects(1, 1, 0); },
                              {"ask 9 1 0"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"remove_objects_negative_count",
                              [](auto& d) { return d.RemoveObjects(1, 1, -4); },
                              {"ask 9 1 0"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"insert_formulas",
                              [](auto& d) { return Made(d.InsertFormulas(99, 1, 2)); },
                              {"change 10 3 -1"},
                              1,
                              "5 ports, 3 devices (1 3 2), 6 formulas"},
                    EventCase{"remove_formulas",
                              [](auto& d) { return d.RemoveFormulas(0, 3); },
                              {"ask 10 0 3", "change 10 0 -1"},
                              3,
                              "5 ports, 3 devices (1 3 2), 1 formulas"},
                    EventCase{"remove_formulas_negative_count",
                              [](auto& d) { return d.RemoveFormulas(0, -1); },
                              {"ask 10 0 0"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"clear_formulas",
                              [](auto& d) { return (d.ClearFormulas(), 0); },
                              {"change 10 1 -1"},
                              0,
                              "5 ports, 3 devices (1 3 2), 0 formulas"},
                    EventCase{"silent_insert",
                              [](auto& d) { return Made(d.InsertPortsSilent(nullptr, 0, 1)); },
                              {},
                              1,
                              "6 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"silent_clear",
                              [](auto& d) { return (d.ClearDevicesSilent(), d.ClearFormulasSilent(), 0); },
                              {},
                              0,
                              "5 ports, 0 devices (), 0 formulas"},
                    EventCase{"silent_remove",
                              [](auto& d) { return (d.SetSilent(), d.RemovePorts(0, 1)); },
                              {},
                              1,
                              "4 ports, 3 devices (1 3 2), 4 formulas"},
                    EventCase{"no_confirm_remove",
                              [](auto& d) { return (d.SetNoConfirm(), d.RemoveDevices(0, 1)); },
                              {"change 8 0 -1", "change 9 1 -1"},
                              1,
                              "5 ports, 2 devices (3 2), 4 formulas"},
                    EventCase{"nested_update",
                              [](auto& d) {
                                // Two levels are opened to show that the updates are counted.
                                // Inside them neither the port insert nor the device removal
                                // reports anything, and the removal does not even ask.
                                d.BeginUpdate();
                                d.BeginUpdate();
                                d.InsertPortsFrom(nullptr, -1, 1);
                                d.RemoveDevices(0, 1);
                                // Closes only the inner level, so nothing is reported yet and the
                                // clearing of the formulas below stays quiet too.
                                d.EndUpdate();
                                d.ClearFormulas();
                                // The outermost end raises the single "change 0 0 -1" that stands
                                // for all three edits. The row for an end without a begin shows
                                // that every such call raises this event and that the counter
                                // stays at 0 rather than going negative.
                                d.EndUpdate();
                                return 0;
                              },
                              {"change 0 0 -1"},
                              0,
                              "6 ports, 2 devices (3 2), 0 formulas"},
                    EventCase{"end_update_without_begin",
                              [](auto& d) { return (d.EndUpdate(), d.EndUpdate(), d.UpdateCount); },
                              {"change 0 0 -1", "change 0 0 -1"},
                              0,
                              "5 ports, 3 devices (1 3 2), 4 formulas"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test under the same suite name: it does not use the parameter class, and GoogleTest
// lists it apart from the rows, which carry the prefix Table.
TEST(EditEvents, TheSilentFlagsWaitForAnOperationThatDoesSomething) {
  TestConfiguration data;
  FiveThreeFour(data);
  EventRecorder recorder(data);
  // Raises both flags, the one against change events and the one against questions, as the check
  // after the two empty inserts shows.
  data.SetSilent();
  EXPECT_EQ(data.InsertPortsFrom(nullptr, -1, 0), nullptr);  // nothing made: the flags stay
  EXPECT_EQ(data.InsertDevicesFrom(nullptr, false, -1, 0), nullptr);
  EXPECT_TRUE(data.NoChangeEvent && data.NoConfirm);
  data.InsertFormulasFrom(nullptr, -1, 1);  // silent, then the flags clear
  EXPECT_FALSE(data.NoChangeEvent || data.NoConfirm);
  // The starting 4 formulas plus the silent one make 5, so this append ends at 6. It is the only
  // edit the recorder may hear of.
  data.InsertFormulasFrom(nullptr, -1, 1);
  EXPECT_EQ(recorder.events, Events{"change 10 6 -1"});

  // A silent wrapper clears its flag also when the call makes nothing.
  data.InsertPortsSilent(nullptr, -1, 0);
  // This differs from the empty inserts above, where a flag set by hand waited for a real edit.
  // The wrapper owns its flag, so it must lower it itself, or a later edit would go unreported.
  EXPECT_FALSE(data.NoChangeEvent);
}

TEST(EditEvents, HandlerExceptionsStayInsideAndAreLogged) {
  LogRecorder log;
  TestConfiguration data;
  FiveThreeFour(data);
  int changes = 0;
  // Counts before it throws, so the count shows that the second event still arrives after the
  // first one failed.
  data.SetOnChange([&](TGWSetupBaseData*, int, int, int) {
    ++changes;
    throw std::runtime_error("grid gone");
  });
  // Refuses first and then throws something that is not a std::exception, which a handler guard
  // catching only that type would let through.
  data.SetOnBeforeChange([](TGWSetupBaseData*, int, int, int, bool& allow) {
    allow = false;
    throw 7;
  });
  data.SetOnReset([](TGWSetupBaseData*) { throw std::logic_error("window closed"); });

  EXPECT_EQ(data.RemovePorts(0, 1), 0);  // the answer is what Allow held when it threw
  // A failing change handler must not undo the insert or lose its answer. No question is asked for
  // an insert, so the refusing handler plays no part here.
  EXPECT_NE(data.InsertDevicesFrom(nullptr, false, -1, 1), nullptr);
  EXPECT_EQ(changes, 2);  // both events of the insert, each failing
  EXPECT_NO_THROW(data.ResetConfiguration());
  // Entries come in call order. The thrown int carries no message, so its entry stops at "failed",
  // while the standard exceptions add their text after a colon.
  EXPECT_EQ(
      log.entries,
      (Events{"Setup 2 The before-change handler failed", "Setup 2 The change handler failed: grid gone",
              "Setup 2 The change handler failed: grid gone", "Setup 2 The reset handler failed: window closed"}));
  // The reset handler runs before the emptying, so a count of 0 shows that its exception did not
  // cut the reset short.
  EXPECT_EQ(data.PortCount(), 0);
}

// ---------------------------------------------------------------------------
// Inserting without a source.

TEST(InsertPorts, WithoutASourceAQb4PortFromPosition13OnStartsInTcpMode) {
  TestConfiguration data("QB4");
  // This model takes new ports from template 5. Giving the template a mode other than the default
  // lets the loop tell ports that inherit it from ports that are switched.
  data.PortTemplates[5]->SetCommMode(1);
  EventRecorder recorder(data);
  // The insert first: the port it answers is there only after it.
  const Port* last = data.InsertPortsFrom(nullptr, 0, 20);
  EXPECT_EQ(last, data.GetPort(19));
  for (int i = 0; i < 20; ++i) {
    const Port& port = *data.GetPort(i);
    // The index in the list decides: 0 to 12 keep the template's mode 1, and 13 to 19 get mode 3.
    EXPECT_EQ(port.CommMode, i < 13 ? 1 : 3) << i;
    EXPECT_EQ(port.Comment, "Port" + std::to_string(i + 1));
    EXPECT_EQ(port.Number, i);
    EXPECT_EQ(port.Owner, &data);
  }
  EXPECT_EQ(recorder.events, Events{"change 7 20 -1"});
  // The template keeps its mode and its name: a later port at the front
  // takes the template's mode again.
  EXPECT_EQ(data.PortTemplates[5]->CommMode, 1);
  EXPECT_EQ(data.PortTemplates[5]->Comment, "");
  // The 20 ports above end with ports in mode 3. If the switch had been written into the template
  // instead of the new port, this port would start in mode 3 as well.
  data.InsertPortsFrom(nullptr, 0, 1);
  EXPECT_EQ(data.GetPort(0)->CommMode, 1);
  EXPECT_EQ(data.GetPort(0)->Comment, "Port1");
  // The port that was at index 19 moved up by one and must be renumbered, as an insert at the
  // front shifts every later port.
  EXPECT_EQ(data.GetPort(20)->Number, 20);
}

struct ModelPortCase {
  const char* name;
  friend void PrintTo(const ModelPortCase& c, std::ostream* os) { *os << c.name; }
  const char* product;
  // Index of the template the model's new ports are copied from. The test recognises it by the
  // poll delay it plants there.
  int template_used;
  // First list index that starts in mode 3. With 13, ports 13 to 15 of the 16 made here are
  // switched.
  int tcp_from;  // -1: never
};

class InsertPortsByModel : public testing::TestWithParam<ModelPortCase> {};

TEST_P(InsertPortsByModel, TemplateAndTcpThreshold) {
  const ModelPortCase& c = GetParam();
  TestConfiguration data(c.product);
  // Marks each of the seven templates with its own index. A new port copies the delay, so the
  // value it carries names the template it came from.
  for (int i = 0; i < 7; ++i) data.PortTemplates[static_cast<size_t>(i)]->PollDelay = static_cast<uint16_t>(i);
  data.InsertPortsFrom(nullptr, -1, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(data.GetPort(i)->PollDelay, c.template_used) << i;
    // The test for a negative threshold must come first: every index is at least -1, so without it
    // the models that never switch would be expected to switch all ports.
    EXPECT_EQ(data.GetPort(i)->CommMode, c.tcp_from >= 0 && i >= c.tcp_from ? 3 : 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, InsertPortsByModel,
                         testing::Values(ModelPortCase{"qb2", "QB2", 0, -1}, ModelPortCase{"qb4", "QB4", 5, 13},
                                         ModelPortCase{"qb4x", "QB4x", 5, 12}, ModelPortCase{"lyv_a", "Lyv-A", 5, 4},
                                         ModelPortCase{"lyv_xa", "Lyv-XA", 0, -1},
                                         ModelPortCase{"qbk_c", "QBK-C", 5, 4}, ModelPortCase{"qbk0", "QBK0", 5, 4},
                                         ModelPortCase{"none", "", 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InsertPorts, CutToTheFreeRoom) {
  TestConfiguration data;
  // Leaves room for 6 ports below the limit of 256, so the request for 10 below must be cut to 6.
  data.InsertPortsSilent(nullptr, -1, 250);
  EventRecorder recorder(data);
  // The source is a port of the same list, so growing the list must not invalidate it while it is
  // being copied.
  Port* last = data.InsertPortsFrom(data.GetPort(3), -1, 10);
  EXPECT_EQ(data.PortCount(), 256);
  EXPECT_EQ(last, data.GetPort(255));
  EXPECT_EQ(last->Comment, "Port4");  // a copy of the source, named as it is
  // The event carries the end of what was really made, 250 + 6 = 256, not the 260 that was asked
  // for.
  EXPECT_EQ(recorder.events, Events{"change 7 256 -1"});
  // With the list full nothing can be made, even at the front, and the answer is null instead of
  // the last port.
  EXPECT_EQ(data.InsertPortsFrom(nullptr, 0, 1), nullptr);
  EXPECT_EQ(data.InsertDevicesFrom(nullptr, false, 0, 0), nullptr);
}

TEST(InsertDevices, WithoutASourceOnTheFirstMasterPortWithANewAddress) {
  TestConfiguration data;
  // Only the port at index 3 has number 1, the one that counts as a master here, so the devices
  // must skip the first three ports.
  AddPorts(data, {0, 2, 0, 1, 3});
  // Starts the address counter at zero. New addresses then begin above 65000, so the two devices
  // get 65001 and 65002.
  data.LastObjAddrUp = 0;
  Device* last = data.InsertDevicesFrom(nullptr, true, -1, 2);  // no source: nothing to copy
  ASSERT_EQ(data.DeviceCount(), 2);
  EXPECT_EQ(last, data.GetDevice(1));
  for (int i = 0; i < 2; ++i) {
    const Device& device = *data.GetDevice(i);
    EXPECT_EQ(device.PortNr, 3);
    EXPECT_EQ(device.Comment, "Device" + std::to_string(i + 1));
    EXPECT_EQ(device.BuiltInActive, 1);
    EXPECT_EQ(device.Number, i);
    // A device made without a source still gets one object, although the flag for copying objects
    // is set and there is nothing to copy.
    ASSERT_EQ(device.ObjectCount(), 1);
    EXPECT_EQ(device.Objects.Get(0)->ObjAddrUp, 65001 + i);
    EXPECT_FALSE(device.Objects.Get(0)->IsAddrDuplicate());
  }
  EXPECT_EQ(data.DeviceTemplate(0)->PortNr, 0);  // the template stays as it was
  EXPECT_EQ(data.DeviceTemplate(0)->Comment, "");

  // Once the counter is above 65000 it simply goes on: the next two addresses are 70001 and 70002.
  data.LastObjAddrUp = 70000;
  data.InsertDevicesFrom(nullptr, false, 0, 2);
  EXPECT_EQ(data.GetObject(0, 0)->ObjAddrUp, 70001);
  EXPECT_EQ(data.GetObject(1, 0)->ObjAddrUp, 70002);
  // The former first device is now third. Its number follows its position, but the name it got
  // when it was made stays.
  EXPECT_EQ(data.GetDevice(2)->Number, 2);
  EXPECT_EQ(data.GetDevice(2)->Comment, "Device1");
}

TEST(InsertDevices, WithoutAMasterPortOnTheInternalPort) {
  TestConfiguration data;
  AddPorts(data, {0, 2});
  // With no master port among the two, the search answers the internal port instead of -1, so a
  // new device always has a port number to sit on.
  EXPECT_EQ(data.FirstMasterPort(), InternalPortNr);
  EXPECT_EQ(data.InsertDevicesFrom(nullptr, false, -1, 1)->PortNr, InternalPortNr);
}

TEST(InsertDevices, ACopyTakesCopiesOfTheObjectsOnlyWhenAsked) {
  TestConfiguration data;
  AddPorts(data, {1});
  // The references to the devices are used again after further inserts, so an insert must not move
  // existing devices in memory.
  Device& source = *AddDevice(data, 0, 3);
  source.Objects.Get(2)->SetComment("third");
  Device& with = *data.InsertDevicesFrom(&source, true, -1, 1);
  ASSERT_EQ(with.ObjectCount(), 3);
  EXPECT_EQ(with.Objects.Get(2)->Comment, "third");
  // Copied objects must point to their new device, not to the one they were copied from.
  EXPECT_EQ(with.Objects.Get(2)->Device, &with);
  EXPECT_TRUE(with.Objects.Get(0)->IsAddrDuplicate());  // the same address as the source's object
  Device& without = *data.InsertDevicesFrom(&source, false, -1, 1);
  ASSERT_EQ(without.ObjectCount(), 1);
  // Without the copied objects the device gets one fresh object, whose address comes from the
  // counter instead of from the source.
  EXPECT_GT(without.Objects.Get(0)->ObjAddrUp, 65000);
}

TEST(InsertObjects, SpaBusLimitsGoToTheNewObjectsOnly) {
  TestConfiguration data;
  // The first port gets number 11, which brings the special limits; the second gets 1 and serves
  // as the comparison.
  AddPorts(data, {11, 1});
  Device& spa = *AddDevice(data, 0, 1);
  Device& iec = *AddDevice(data, 1, 1);
  Objekt* made = data.InsertDeviceObjects(&spa, nullptr, -1, 2);
  // The device already had one object, so the two new ones take positions 1 and 2, and the answer
  // is the last of them.
  EXPECT_EQ(made, spa.Objects.Get(2));
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(spa.Objects.Get(i)->CritMin, 65);
    EXPECT_EQ(spa.Objects.Get(i)->CritMax, 65);
    EXPECT_EQ(spa.Objects.Get(i)->ObjAddrUp, 0);
  }
  // The limits must be set on the new objects and not in the shared template, or the insert into
  // the other device below would take them over.
  EXPECT_EQ(data.ObjectTemplate(0)->CritMin, 0);
  data.InsertObjects(1, nullptr, -1, 1);
  EXPECT_EQ(iec.Objects.Get(1)->CritMin, 0);
  EXPECT_EQ(iec.Objects.Get(1)->GetCritMax(), 0.0f);
}

TEST(InsertObjects, AnEditOpensTheDevicesGroupASilentFillDoesNot) {
  TestConfiguration data;
  AddPorts(data, {1});
  Device& device = *AddDevice(data, 0, 1);
  data.InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
  // Filling a device silently, as when a file is read, leaves its group closed; only an ordinary
  // edit opens it.
  EXPECT_EQ(device.Expanded, 0);
  data.InsertDeviceObjects(&device, nullptr, -1, 1);
  EXPECT_EQ(device.Expanded, 1);
  // An index out of range names no device: the out-of-range template
  // gets nothing.
  EXPECT_EQ(data.InsertObjects(-1, nullptr, 0, 1), nullptr);
  EXPECT_EQ(data.DeviceTemplate(1)->ObjectCount(), 0);
}

// ---------------------------------------------------------------------------
// Access.

TEST(Access, NoGetterAnswersNull) {
  TestConfiguration data;
  // More than 102 ports are needed to show that index 102 answers the internal port even when the
  // list has an entry there, while 101 still reads the list.
  data.InsertPortsSilent(nullptr, -1, 110);
  AddDevice(data, 0, 2);
  data.InsertFormulasSilent(nullptr, -1, 1);

  EXPECT_EQ(data.GetPort(102), data.InternalPort.get());
  EXPECT_EQ(data.GetPort(101), data.Ports.Get(101));
  // Past either end of a list the getters answer the last template slot: 6 for ports, 1 for
  // devices and 3 for objects and formulas. Callers can read from the result, but must not take it
  // as proof that the item exists.
  EXPECT_EQ(data.GetPort(110), data.PortTemplate(6));
  EXPECT_EQ(data.GetPort(-1), data.PortTemplate(6));
  EXPECT_EQ(data.GetDevice(1), data.DeviceTemplate(1));
  EXPECT_EQ(data.GetObject(0, 2), data.ObjectTemplate(3));
  EXPECT_EQ(data.GetObject(5, 0), data.ObjectTemplate(3));
  EXPECT_EQ(data.GetFormula(1), data.ObjectTemplate(3));
  EXPECT_NE(data.GetFormulaFrm(0), nullptr);
  // This getter answers null past the end, unlike GetFormula, so its callers have to check.
  EXPECT_EQ(data.GetFormulaFrm(1), nullptr);
  EXPECT_EQ(data.PortTemplate(7), data.PortTemplate(6));
  EXPECT_EQ(data.ObjectTemplate(-2), data.ObjectTemplate(3));
  EXPECT_EQ(data.DeviceTemplate(2), data.DeviceTemplate(1));

  // The first four built-in devices have 20 objects each. The fifth has 11 and its own getter, so
  // device index 4 is out of range here although that device exists.
  EXPECT_NE(data.GetSpecialObject(3, 19), nullptr);
  EXPECT_EQ(data.GetSpecialObject(4, 0), nullptr);
  EXPECT_EQ(data.GetSpecialObject(-1, 0), nullptr);
  EXPECT_EQ(data.GetSpecialObject(0, 20), nullptr);
  EXPECT_EQ(data.GetSpecialObject(0, -1), nullptr);
  EXPECT_NE(data.GetSpecialDevice4Object(10), nullptr);
  EXPECT_EQ(data.GetSpecialDevice4Object(11), nullptr);
  // Counts the objects of the listed devices only: neither the formula nor the built-in objects
  // are included.
  EXPECT_EQ(data.ObjectCount(), 2);
  EXPECT_EQ(data.FormulaCount(), 1);
  EXPECT_EQ(data.GetDevice(0)->GetPort(), data.GetPort(0));
}

TEST(Access, PortsByModeProtocolAndMirrorGroup) {
  TestConfiguration data;
  AddPorts(data, {26, 14, 26, 1, 14, 0, 0});
  // Ports 0 and 2 share the number 26, but only port 0 gets a phone number, and the SMS count
  // below is 1.
  data.GetPort(0)->Sms.PhoneNumber = "+3725551234";
  data.GetPort(3)->SetCommMode(2);
  data.GetPort(5)->SetCommMode(2);
  EXPECT_EQ(data.SmsPortCount(), 1);
  EXPECT_EQ(data.WebServerPortCount(), 2);
  // Ports 3 and 5 are both in mode 2, and the lower index wins.
  EXPECT_EQ(data.FindPortByMode(2), data.GetPort(3));
  EXPECT_EQ(data.FindPortByMode(5), nullptr);
  EXPECT_EQ(data.FirstMasterPort(), 3);

  // Each line is one group and names ports counted from 1, so "2,4" means indexes 1 and 3, and
  // "5..7" means 4 to 6. The blank line keeps its place in the numbering, which makes the last
  // group number 2, not 1.
  data.General->SetPortMirroringText("2,4\r\n\r\n5..7\r\n");
  const std::vector<std::vector<int>> expected = {
      // port index: group index, first of group, master port
      {0, -1, -1, 0}, {1, 0, 1, 1}, {3, 0, 1, 1}, {4, 2, 4, 4}, {6, 2, 4, 4}, {2, -1, -1, 2}};
  for (const auto& row : expected) {
    EXPECT_EQ(data.MirrorGroupIndex(row[0]), row[1]) << row[0];
    EXPECT_EQ(data.MirrorGroupFirst(row[0]), row[2]) << row[0];
    // In a group the first port is the master. A port outside every group is its own master, so
    // the answer is a usable index in both cases.
    EXPECT_EQ(data.MirrorMasterPort(row[0]), row[3]) << row[0];
    EXPECT_EQ(data.MirrorGroup(row[0]) != nullptr, row[1] >= 0) << row[0];
  }
}

TEST(Numbering, InsertsAndRemovalsRenumberWithoutMovingDevicesOffTheirPorts) {
  TestConfiguration data;
  FiveThreeFour(data);
  data.RemovePorts(0, 2);
  // The new device goes to the front and shifts the others by one, so the removal below takes the
  // device that was at index 1, the one on port 1.
  data.InsertDevicesFrom(nullptr, false, 0, 1);
  data.RemoveDevices(2, 1);
  for (int i = 0; i < data.PortCount(); ++i) EXPECT_EQ(data.GetPort(i)->Number, i);
  for (int i = 0; i < data.DeviceCount(); ++i) EXPECT_EQ(data.GetDevice(i)->Number, i);
  EXPECT_EQ(data.GetDevice(1)->PortNr, 0);  // as it was before the ports went
  // Only three ports are left, yet the device still names port 4: removing ports does not adjust
  // the devices' port numbers.
  EXPECT_EQ(data.GetDevice(2)->PortNr, 4);
  data.InsertFormulasFrom(nullptr, 1, 2);
  data.RemoveFormulas(0, 1);
  for (int i = 0; i < data.FormulaCount(); ++i) EXPECT_EQ(data.GetFormula(i)->Number, i);
}

// ---------------------------------------------------------------------------
// Templates and the address counter.

TEST(Templates, NewDevicesGetAddressesThatTheTemplateDoesNotCount) {
  TestConfiguration data;
  AddPorts(data, {1});
  data.LastObjAddrUp = 0;
  Device& device = *data.InsertDevicesFrom(nullptr, false, -1, 1);
  Objekt& first = *device.Objects.Get(0);
  // The template holds the new address after the insert but has no counter entry, so the address
  // is in use once, by the new object. If the template counted too, each new object would look
  // like a duplicate.
  EXPECT_EQ(data.ObjectTemplate(0)->ObjAddrUp, 65001);
  EXPECT_EQ(data.ObjectTemplate(0)->GetAddrEntry(), nullptr);
  EXPECT_EQ(data.ObjAddrCounter.Lookup(65001).Pair->Count, 1);

  // Changing the template's address, or copying another object into it,
  // takes no use away from the object that holds 65001.
  data.ObjectTemplate(0)->SetObjAddrUp(500);
  Objekt other;
  other.SetObjAddrUp(65001);
  data.SetObjectTemplate(0, other);
  EXPECT_EQ(data.ObjAddrCounter.Lookup(65001).Pair->Count, 1);
  EXPECT_EQ(first.GetAddrEntry(), data.ObjAddrCounter.Lookup(65001).Pair);
  EXPECT_FALSE(first.IsAddrDuplicate());
  // A real copy in a device does count: 65001 now has two users, and the first object sees it
  // without being touched itself.
  device.InsertObjects(&first, -1, 1);
  EXPECT_TRUE(first.IsAddrDuplicate());
}

TEST(Templates, SettersCopyIntoTheirSlotsOnly) {
  TestConfiguration data;
  Device device;
  device.SetComment("template device");
  device.InsertObjects(nullptr, -1, 2);
  data.SetDeviceTemplate(0, device);
  // There is no slot 2. The setter ignores it, while the getter for the same index would answer
  // slot 1; writing there would spoil the template given out for bad indexes.
  data.SetDeviceTemplate(2, device);
  EXPECT_EQ(data.DeviceTemplate(0)->Comment, "template device");
  // The copy leaves out the two objects of the source device, as a device template holds none.
  EXPECT_EQ(data.DeviceTemplate(0)->ObjectCount(), 0);
  EXPECT_EQ(data.DeviceTemplate(1)->Comment, "");

  Port port;
  port.SetProtocol(14);
  data.SetPortTemplate(2, &port);
  // A null source is accepted and leaves the slot with protocol 0.
  data.SetPortTemplate(3, nullptr);
  data.SetPortTemplate(7, &port);
  EXPECT_EQ(data.PortTemplate(2)->Protocol, 14);
  EXPECT_EQ(data.PortTemplate(3)->Protocol, 0);
  EXPECT_EQ(data.PortTemplate(6)->Protocol, 0);

  ObjektFrm formula;
  formula.Formula = "@1+@2";
  formula.SetComment("sum");
  data.SetObjectTemplate(1, formula);
  EXPECT_EQ(data.ObjectTemplate(1)->Comment, "sum");
  EXPECT_EQ(data.ObjectTemplate(1)->GetAddrEntry(), nullptr);
  // Slot 1 serves the formulas, so whatever is copied in must belong to the formula device and
  // take no part in address counting.
  EXPECT_EQ(data.ObjectTemplate(1)->Device, data.FormulaDevice.get());
  data.InsertFormulasFrom(nullptr, -1, 1);
  EXPECT_EQ(data.GetFormulaFrm(0)->Comment, "sum");
  EXPECT_EQ(data.GetFormulaFrm(0)->Device, data.FormulaDevice.get());
  EXPECT_EQ(data.GetFormulaFrm(0)->Owner, &data);
}

TEST(Reset, MakesTheBuiltInLyvDevices) {
  TestConfiguration data("QB2");
  ASSERT_EQ(data.SpecialDevices.Count(), 5);
  for (int d = 0; d < 4; ++d) {
    const Device& device = *data.SpecialDevices.Get(d);
    EXPECT_EQ(device.PortNr, InternalPortNr);
    ASSERT_EQ(device.ObjectCount(), 20);
    for (int i = 0; i < 20; ++i) {
      const Objekt& object = *device.Objects.Get(i);
      EXPECT_NE(dynamic_cast<const ObjektLyv*>(&object), nullptr);
      EXPECT_EQ(object.ObjType, i < 16 ? ObjTypeDI : ObjTypeDO);
      // Addresses start again at 1 for each type: indexes 0 to 15 give 1 to 16, and indexes 16 to
      // 19 give 1 to 4.
      EXPECT_EQ(object.ObjAddrDown, i < 16 ? i + 1 : i - 15);
      EXPECT_EQ(object.Owner, &data);
    }
  }
  const std::string types[] = {"DI", "DI", "DO", "AI", "AI", "AI", "AI", "AI", "AI", "AO", "AO"};
  // In the fifth device the two AO objects have addresses 4 and 5, so an address cannot be worked
  // out from the position within a type.
  const int addresses[] = {1, 2, 1, 1, 2, 3, 4, 5, 6, 4, 5};
  ASSERT_EQ(data.SpecialDevices.Get(4)->ObjectCount(), 11);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(data.GetSpecialDevice4Object(i)->GetObjTypeText(), types[i]);
    EXPECT_EQ(data.GetSpecialDevice4Object(i)->ObjAddrDown, addresses[i]);
  }
  // The flat list joins the first device's 20 objects and the fifth device's 11. The border is at
  // index 20, and the entries are the same objects, not copies.
  ASSERT_EQ(data.LyvObjects.Count(), 31);
  EXPECT_EQ(data.LyvObjects.Get(19), data.GetSpecialObject(0, 19));
  EXPECT_EQ(data.LyvObjects.Get(20), data.GetSpecialDevice4Object(0));
}

TEST(Reset, EmptiesTheConfigurationAndKeepsTheSetupVersionHandler) {
  TestConfiguration data;
  FiveThreeFour(data);
  EventRecorder recorder(data);
  int resets = 0;
  data.SetOnReset([&](TGWSetupBaseData* sender) {
    EXPECT_EQ(sender, &data);
    EXPECT_EQ(sender->PortCount(), 5);  // told first
    ++resets;
  });
  std::vector<int> versions;
  data.General->SetOnSetupVerChange([&](TGeneralConf*&, uint16_t, uint16_t v) { versions.push_back(v); });
  // These values differ from the defaults, so the checks after the reset can tell a restored
  // default from a value that was never touched.
  data.General->AnalogGroup1 = 60;
  data.ModemConfig.Words[3] = 7;
  data.LyvAdditionalInfo[0] = 1;
  data.LastObjAddrUp = 65100;
  XmlFileFilter* filter = data.Iec61850.GetFilter();

  data.ResetConfiguration();

  EXPECT_EQ(resets, 1);
  // A reset tells only its own handler. It asks no question and reports no change, although it
  // empties every list.
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(Sizes(data), "0 ports, 0 devices (), 0 formulas");
  EXPECT_EQ(data.General->AnalogGroup1, 2);
  EXPECT_EQ(data.General->Owner, &data);
  // The handler must survive the reset of the settings object. A list of exactly one version also
  // shows that the reset did not call it.
  data.General->SetSetupVer(5);
  EXPECT_EQ(versions, std::vector<int>{5});
  EXPECT_EQ(data.ModemConfig.Words, TModemConfig{}.Words);
  EXPECT_EQ(data.LastObjAddrUp, 65100);  // the front end starts a new one at 0
  EXPECT_EQ(data.Iec61850.GetFilter(), filter);
  EXPECT_EQ(data.SpecialDevices.Count(), 5);
}

TEST(Reset, NoObjectKeepsAnEntryOfTheClearedCounter) {
  TestConfiguration data("QBK-1-E");
  FiveThreeFour(data);
  data.General->HasGprsModem = 1;
  data.General->GprsStatusAddr = 300;
  // Brings the modem's objects into play, with 300 as status address, so they too hold state from
  // before the reset.
  data.AddGprsModem();
  data.AddIoModule();
  // The same address goes to a device object and then into a template, so the reset meets it in
  // several places.
  data.GetObject(1, 1)->SetObjAddrUp(300);
  data.SetObjectTemplate(0, *data.GetObject(1, 1));

  data.ResetConfiguration();

  // Every object still alive answers from the new counter (AddressSanitizer
  // catches a read of a freed entry).
  std::vector<const Objekt*> alive = {data.DefaultObject.get(), data.DefaultFormula.get()};
  // Gathers the objects that live outside the ordinary lists: defaults, templates, built-in
  // objects and those of the modem and the module. A reset does not simply drop these with the
  // devices, so a stale entry could remain in them.
  for (const auto& object : data.ObjectTemplates) alive.push_back(object.get());
  for (int i = 0; i < data.LyvObjects.Count(); ++i) alive.push_back(data.LyvObjects.Get(i));
  for (int i = 0; i < data.GprsModem->Objects().Count(); ++i) alive.push_back(data.GprsModem->Objects().Get(i));
  for (int i = 0; i < data.IoModule->Objects().Count(); ++i) alive.push_back(data.IoModule->Objects().Get(i));
  for (const Objekt* object : alive) {
    const TIntPair* entry = object->GetAddrEntry();
    // Templates hold no entry and have nothing to compare.
    if (!entry) continue;
    // The entry must be the very one the counter holds now for that address, not just an equal
    // one, because an object reads its duplicate state through this pointer.
    EXPECT_EQ(entry, data.ObjAddrCounter.Lookup(object->ObjAddrUp).Pair);
    EXPECT_EQ(object->IsAddrDuplicate(), entry->Count > 1);
  }
  EXPECT_EQ(data.ObjAddrCounter.Count(), 1);  // every new object uses address 0
  Device& device = *AddDevice(data, 0, 1);
  device.Objects.Get(0)->SetObjAddrUp(300);
  // Address 300 was in use before the reset. It counts as free now, so none of the old uses was
  // carried over.
  EXPECT_FALSE(device.Objects.Get(0)->IsAddrDuplicate());
}

// ---------------------------------------------------------------------------
// A whole life, for AddressSanitizer and LeakSanitizer to watch.

TEST(WholeLife, BuildEditResetFillBindRemoveAndDestroy) {
  LogRecorder log;
  auto data = std::make_unique<TestConfiguration>("QBK-1-D");
  EventRecorder recorder(*data);
  data->InsertPortsFrom(nullptr, -1, 6);
  data->GetPort(5)->SetProtocol(17);
  data->InsertDevicesFrom(nullptr, false, -1, 4);
  data->InsertObjects(1, nullptr, -1, 40);
  data->InsertFormulasFrom(nullptr, -1, 8);
  // Puts three copies of device 1, with its 41 objects, at the front, which makes 7 devices and
  // many shared addresses for the duplicate marking below.
  data->InsertDevices(1, true, 0, 3);
  data->GetPort(1)->SetTimeType(1);
  for (int d = 0; d < data->DeviceCount(); ++d) data->GetDevice(d)->MarkDuplicates();
  // Works on the third copy, which the next line leaves in place, so objects go both singly and
  // along with their device.
  data->RemoveObjects(2, 3, 10);
  data->RemoveDevices(0, 2);
  data->RemovePorts(2, 1);
  data->RemoveFormulas(2, 3);
  data->General->HasGprsModem = 1;
  EXPECT_TRUE(data->AddGprsModem());
  EXPECT_TRUE(data->AddIoModule());
  // Takes the modem and the module out again before the reset, so both adding and removing them
  // are exercised.
  data->RemoveSpecials();

  data->ResetConfiguration();
  // As a file reader fills it: ports, devices, objects, the loaded pair.
  data->InsertPortsSilent(nullptr, -1, 4);
  data->GetPort(2)->SetProtocol(17);
  // Appended after the four ports above, so the copy of the module's port has index 4, the number
  // its device gets below.
  data->InsertPortsSilent(data->IoModule->OwnPort.get(), -1, 1);
  Device* modem = data->InsertDevicesSilent(nullptr, false, -1, 1);
  modem->PortNr = 2;
  Device* module = data->InsertDevicesSilent(data->IoModule->OwnDevice.get(), true, -1, 1);
  module->PortNr = 4;
  // Spreads 50 objects over the addresses 1000 to 1006, so 1000 has 8 users and the others 7. Each
  // is made first and then renumbered, which moves its use from one counter entry to another.
  for (int i = 0; i < 50; ++i) data->InsertDeviceObjectsSilent(modem, nullptr, -1, 1)->SetObjAddrUp(1000 + i % 7);
  for (int i = 0; i < modem->ObjectCount(); ++i) (void)modem->Objects.Get(i)->IsAddrDuplicate();
  // Binds the loaded modem and module and takes their devices and ports, 2 and 4, out of the
  // lists. This leaves 5 - 2 = 3 ports and no device.
  data->BindSpecials(true, true);
  EXPECT_EQ(data->PortCount(), 3);
  EXPECT_EQ(data->DeviceCount(), 0);
  EXPECT_EQ(data->General->HasGprsModem, 1);
  data->MarkIoPairs();
  data->ClearPorts();
  data->ClearFormulas();
  // Templates are set up again on a configuration in use, and the reset follows at once, so both
  // must cope with templates that already exist.
  data->InitTemplates();
  data->ResetConfiguration();
  // Destroys the configuration while the recorder and the log still exist; in the other tests the
  // recorder goes first. Nothing the recorder does from here on may touch the configuration.
  data.reset();
}

}  // namespace
}  // namespace setup
