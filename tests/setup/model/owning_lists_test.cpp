/*
 * Checks an owning list and the small model types around it. The fixture's change handler and the
 * destructor of its test items write to one log, so the order of reports and frees can be compared
 * as a single sequence. The later tests need no fixture state: they bind objects to an address
 * counter through such a handler, clear a clicked cell and mask a block header.
 */
#include "setup/model/owning_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/model/clicked_cell.h"
#include "setup/model/count_class.h"
#include "setup/model/image_block.h"
#include "setup/model/objekt.h"
#include "setup/model/setup_cdata.h"

namespace setup {
namespace {

// An item that says when it is freed.
struct Probe {
  explicit Probe(std::string n, std::vector<std::string>* log) : name(std::move(n)), log(log) {}
  ~Probe() { log->push_back("freed " + name); }
  std::string name;
  std::vector<std::string>* log;
};

const char* ActionName(TListAction action) {
  switch (action) {
    case TListAction::Added: return "added ";
    case TListAction::Deleted: return "deleted ";
    case TListAction::Extracted: return "extracted ";
  }
  return "?";
}

class OwningList : public testing::Test {
 protected:
  OwningList() {
    list_.SetOnItemChange([this](TGWGeneralList<Probe>& list, Probe* item, TListAction action) {
      EXPECT_EQ(&list, &list_);
      log_.push_back(ActionName(action) + item->name);  // the item is whole when reported
    });
  }
  std::unique_ptr<Probe> Make(const char* name) { return std::make_unique<Probe>(name, &log_); }

  // Must stay declared before list_: members are destroyed in reverse order, and the list still
  // reports and frees its remaining items into this log while it goes.
  std::vector<std::string> log_;
  TGWGeneralList<Probe> list_;
};

TEST_F(OwningList, ReportsEveryChangeAndFreesOwnedItemsAfterTheirReport) {
  list_.Add(Make("a"));
  list_.Add(Make("c"));
  // Position 1 lies between a and c, so the order becomes a, b, c; after Delete(0) b has moved to
  // position 0.
  Probe* b = list_.Insert(1, Make("b"));
  EXPECT_EQ(list_.Get(1), b);
  EXPECT_EQ(list_.Last()->name, "c");
  list_.Delete(0);
  EXPECT_EQ(list_.Count(), 2);
  EXPECT_EQ(list_.Get(0), b);
  EXPECT_EQ(log_, (std::vector<std::string>{"added a", "added c", "added b", "deleted a", "freed a"}));
}

TEST_F(OwningList, ExtractGivesTheItemBackUnfreed) {
  Probe* a = list_.Add(Make("a"));
  std::unique_ptr<Probe> taken = list_.Extract(a);
  EXPECT_EQ(taken.get(), a);
  EXPECT_EQ(list_.Count(), 0);
  EXPECT_EQ(list_.Extract(a), nullptr);  // no longer in the list
  // taken still owns the item here, so "freed a" is not yet in the log.
  EXPECT_EQ(log_, (std::vector<std::string>{"added a", "extracted a"}));
}

TEST_F(OwningList, KeptItemsAreReportedButNotFreed) {
  Probe kept("k", &log_);
  list_.AddKept(&kept);
  list_.Add(Make("o"));
  // Clear works from the back: o, added last, is reported and freed before k is reported.
  list_.Clear();
  EXPECT_EQ(log_, (std::vector<std::string>{"added k", "added o", "deleted o", "freed o", "deleted k"}));
  list_.AddKept(&kept);
  EXPECT_EQ(list_.Extract(&kept), nullptr);  // it stays its keeper's
  log_.clear();
}

TEST_F(OwningList, DestroyingReportsEveryItemDeleted) {
  std::vector<std::string> log;
  {
    TGWGeneralList<Probe> list;
    list.SetOnItemChange([&](TGWGeneralList<Probe>&, Probe* item, TListAction action) {
      log.push_back(ActionName(action) + item->name);
    });
    list.Add(std::make_unique<Probe>("a", &log));
    list.Add(std::make_unique<Probe>("b", &log));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"added a", "added b", "deleted b", "freed b", "deleted a", "freed a"}));
}

TEST_F(OwningList, PositionsOutsideTheListAppendOrChangeNothing) {
  // A position outside the list puts the item at the end: 99 with one item present becomes
  // position 1.
  list_.Insert(-5, Make("a"));
  list_.Insert(99, Make("b"));
  EXPECT_EQ(list_.Get(1)->name, "b");
  EXPECT_EQ(list_.Get(2), nullptr);
  EXPECT_EQ(list_.Get(-1), nullptr);
  list_.Delete(2);
  list_.Delete(-1);
  EXPECT_EQ(list_.Count(), 2);
  EXPECT_EQ(list_.IndexOf(list_.Get(1)), 1);
}

// The way a device's list binds its objects: an added object registers its
// upper address, a deleted one gives its use to the reserved address 0.
class Counted : public TGWSetupCData {
 public:
  TCountClass* GetAddrCounter() override { return &counter; }
  TCountClass counter;
};

TEST(ObjektList, DeletedObjectsGiveBackTheirAddress) {
  Counted owner;
  TGWObjektList list;
  list.SetOnItemChange([&](TGWGeneralList<Objekt>&, Objekt* item, TListAction action) {
    if (action == TListAction::Added) item->SetOwner(&owner);
    if (action == TListAction::Deleted) item->SetObjAddrUp(0);
  });
  auto first = Objekt::Create<Objekt>();
  // Set while the object has no owner yet, so the address reaches the counter when the Added
  // report sets the owner.
  first->SetObjAddrUp(100);
  auto second = Objekt::Create<Objekt>();
  second->SetObjAddrUp(100);
  Objekt* a = list.Add(std::move(first));
  list.Add(std::move(second));
  EXPECT_TRUE(a->IsAddrDuplicate());
  // The second object moves from 100 to 0 in its Deleted report, which leaves 100 with one user.
  list.Delete(1);
  EXPECT_FALSE(a->IsAddrDuplicate());
  list.Clear();
  EXPECT_EQ(owner.counter.Count(), 1);  // only the reserved address
}

TEST(ClickedCell, ClearKeepsTheColumnKind) {
  ObjektFrm formula;
  TClickedCell cell;
  cell.Objekt = &formula;
  cell.Row = 4;
  cell.Col = 7;
  cell.FieldKind = TGWObjectFields::gw_offFormula;
  EXPECT_EQ(cell.GetFormulaObject(), &formula);
  cell.Clear();
  EXPECT_EQ(cell.Objekt, nullptr);
  EXPECT_EQ(cell.Row, 0);
  EXPECT_EQ(cell.Col, 0);
  EXPECT_EQ(cell.FieldKind, TGWObjectFields::gw_offFormula);
  // FieldKind still says formula here, so the null answer comes from the object's own type.
  Objekt plain;
  cell.Objekt = &plain;
  EXPECT_EQ(cell.GetFormulaObject(), nullptr);
}

TEST(ExtBlockKind, LowFiveBitsAreTheKind) {
  EXPECT_EQ(ExtBlockKind(0xFFE3), 3);
  uint16_t header = 0xABCD;
  SetExtBlockKind(header, 0x07);
  // 0xCD keeps its top three bits, 0xC0, and takes 0x07 below them: 0xC7.
  EXPECT_EQ(header, 0xABC7);
  SetExtBlockKind(header, 0xFF);  // only five bits of the kind
  // 0xFF is cut to 0x1F first, so the low byte becomes 0xC0 + 0x1F = 0xDF and 0xAB stays.
  EXPECT_EQ(header, 0xABDF);
}

}  // namespace
}  // namespace setup
