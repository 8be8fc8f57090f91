#pragma once
// A running program (no channel threads unless a test gives channels to
// the table load) and what the operator windows' models use beside it: a
// fake speaker, fake dialogs and recording editor windows. Numbers are
// shown with a decimal comma, as on an Estonian desktop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../program_fixture.h"
#include "app/operator/window_services.h"
#include "concentrator/config/captions_file.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "platform/beeper.h"
#include "platform/user_prompts.h"

namespace conc {

class TRecordingEditors final : public TEditorWindows {
 public:
  struct Control {
    std::string Id;
    std::string Name;
    TControlColour Colour;
    friend bool operator==(const Control&, const Control&) = default;
  };
  void Show_Control_Window(const std::string& id, const std::string& name, TControlColour colour) override {
    controls.push_back({id, name, colour});
  }
  void Hide_Control_Window() override { ++control_hidden; }
  void Hide_Object_Editor() override { ++editor_hidden; }

  std::vector<Control> controls;
  int control_hidden = 0;
  int editor_hidden = 0;
};

class WindowTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Reset_Message_Texts();
    Clear_Object_Index();
    Start(Recording_Services());
    Objects.clear();
    Object_Count = 0;
  }
  void TearDown() override {
    Clear_Object_Index();
    ProgramTest::TearDown();
  }

  TWindowServices Services() {
    TWindowServices s{*program_};
    s.Beeper = &beeper_;
    s.Prompts = &prompts_;
    s.Editors = &editors_;
    s.Decimal_Separator = ',';
    return s;
  }

  // Objects at positions 1..n (the spare record after them as the loader
  // leaves it); the index is built as the loader builds it.
  static void Set_Objects(const std::vector<TObjectRec>& objects) {
    Objects = objects;
    Object_Count = static_cast<int32_t>(objects.size());
    Objects.emplace_back();
    Build_Object_Index();
  }

  platform::FakeBeeper beeper_;
  platform::Fake_User_Prompts prompts_;
  TRecordingEditors editors_;
};

}  // namespace conc
