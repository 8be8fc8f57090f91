// The configurator's objects table at 16 devices × 256 objects (and one
// device of 256), each beside a reference that holds the same fields as
// a vector of plain structs and makes the same texts and colours with the
// same formatting routines.
//
//   cmake --preset release && cmake --build build/release --target front_end_grid_bench
//   QT_QPA_PLATFORM=offscreen build/release/bench/front_end_grid_bench
//
// Goals: BM_Model_All_Cells within 3x of BM_Plain_All_Cells, and its
// per-cell cost at 16 devices within 1.5x of that at 1; each BM_Model_Set_*
// within 3x of BM_Plain_Set_*; BM_Fill within 5x of BM_Plain_Fill;
// BM_Grab_Scrolled and BM_Open_Sized within 1.5x of their precomputed
// twins.

#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QBrush>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/large_setup.h"
#include "setup/front_end/object_tables.h"
#include "setup/front_end/qt/grid_view.h"
#include "setup/model/setup_data.h"

namespace {

using namespace setup;
using F = TGWObjectFields;

// One configuration per size, made once.
struct TStation {
  // Each benchmark borrows this configuration, and what one of them writes into it stays for those
  // that run later.
  std::unique_ptr<TGWSetupData> Data;
  // Shared by all bindings on this station: Bind makes MarkChanged raise it and ChangeCount read
  // it.
  int32_t Changes = 0;
};

// Returns a reference to a function-local static, so the map is made at first use and main can
// empty it at a moment of its own choosing.
std::map<int, std::unique_ptr<TStation>>& Stations() {
  static std::map<int, std::unique_ptr<TStation>> made;
  return made;
}

// The lookup with [] leaves a null entry for a size not asked for before, and that entry is then
// filled. The returned reference stays valid while other sizes are added, because the station
// itself sits on the heap. Building takes place at the first call, which the benchmarks make ahead
// of their timed loops.
TStation& Station(int devices) {
  auto& s = Stations()[devices];
  if (!s) {
    s = std::make_unique<TStation>();
    s->Data = std::make_unique<TGWSetupData>();
    bench_support::Fill_Grid_Station(*s->Data, devices, 256);
  }
  return *s;
}

// Both callbacks keep a reference to the station, so it must outlive the binding. Two bindings on
// one station see each other's changes in the count.
void Bind(TDataToGridMainObj& binding, TStation& s) {
  binding.MarkChanged = [&s] { ++s.Changes; };
  binding.ChangeCount = [&s] { return s.Changes; };
}

// ------------------------------------------------------------ the reference

struct TPlainRow {
  // Device and Number are zero-based; PlainCell adds 1 to each, so the first object of the first
  // device reads 1 and 1.
  int Device = 0;
  int Number = 0;
  uint8_t Type = 0;
  int32_t Down = 0;
  int32_t Up = 0;
  bool Duplicate = false;
  // Held in hundredths: PlainCell divides by 100.0, so 250 goes to the formatter as 2.5.
  uint16_t DB1 = 0;
  float RawMin = 0, RawMax = 0, ScaleMin = 0, ScaleMax = 0;
  std::string Comment;
  std::string Forbidden;
  uint8_t Protocol = 0;
};

// Flattens the configuration device by device, objects in their order, so device 0 lies at the
// front, where BM_Plain_Set takes its row. The rows are copies: later changes to the configuration
// do not reach them.
std::vector<TPlainRow> PlainRows(const TGWSetupData& data) {
  std::vector<TPlainRow> rows;
  rows.reserve(static_cast<size_t>(data.ObjectCount()));
  for (int d = 0; d < data.DeviceCount(); ++d) {
    const Device& device = *data.GetDevice(d);
    const uint8_t protocol = static_cast<uint8_t>(device.GetPortProtocol());
    for (int o = 0; o < device.ObjectCount(); ++o) {
      const Objekt& x = *device.Objects.Get(o);
      // The values are matched to the members of TPlainRow by position alone. Exchanging two
      // neighbours of one type, such as RawMin and RawMax, would still compile and fill the wrong
      // fields.
      rows.push_back({d, o, x.ObjType, x.ObjAddrDown, x.ObjAddrUp, x.Duplicate != 0, x.DB1, x.RawMin, x.RawMax,
                      x.ScaleMin, x.ScaleMax, x.Comment, x.ForbPorts.GetText(), protocol});
    }
  }
  return rows;
}

// The same columns as the table; texts, colours and flags of one cell.
struct TPlainCell {
  QString Text;
  QBrush Back;
  QBrush Fore;
  bool Editable;
};

// Makes everything the model is asked for about one cell in a single call: the text by field, then
// colours and editability from whether the field is in the row's set. The text is made even for a
// field outside the set, as its cost belongs to the comparison.
TPlainCell PlainCell(const TPlainRow& r, F f, const TObjectFieldSet& set) {
  std::string text;
  switch (f) {
    case F::gw_ofDevnr: text = std::to_string(r.Device + 1); break;
    case F::gw_ofObjnr: text = std::to_string(r.Number + 1); break;
    // The type is used directly as an index, so it must be one that ObjTypeNames has an entry for.
    case F::gw_ofType: text = std::string(ObjTypeNames[r.Type]); break;
    case F::gw_ofObjAddrDown: text = std::to_string(r.Down); break;
    case F::gw_ofObjAddrUp: text = std::to_string(r.Up); break;
    case F::gw_ofComment: text = r.Comment; break;
    case F::gw_ofDB1Fs: text = FormatCellFloat(r.DB1 / 100.0); break;
    case F::gw_ofRawMin: text = FormatCellFloat(r.RawMin); break;
    case F::gw_ofRawMax: text = FormatCellFloat(r.RawMax); break;
    case F::gw_ofScaleMin: text = FormatCellFloat(r.ScaleMin); break;
    case F::gw_ofScaleMax: text = FormatCellFloat(r.ScaleMax); break;
    case F::gw_ofForbPorts: text = r.Forbidden; break;
    // Fields without a case of their own, gw_ofFnCode among them, cost only this constant and no
    // number formatting.
    default: text = "0"; break;
  }
  const bool applies = set.Contains(f);
  // Not applying is tested first and wins over the duplicate mark. With a duplicate lower address,
  // only that address cell turns yellow; the other applicable cells of the row stay white.
  const QColor back = !applies ? TGridBindingModel::Color(clBtnFace)
                      : (f == F::gw_ofObjAddrDown && r.Duplicate) ? TGridBindingModel::Color(clYellow)
                                                                   : TGridBindingModel::Color(clWhite);
  // A cell that does not apply gets its background as text colour too, which hides the text; an
  // applicable one carries an empty brush, meaning no colour of its own.
  return {QString::fromStdString(text), QBrush(back), applies ? QBrush() : QBrush(back), applies};
}

// ------------------------------------------------------------ data and flags

void BM_Model_All_Cells(benchmark::State& state) {
  TStation& s = Station(static_cast<int>(state.range(0)));
  TDataToGridObjects objects;
  Bind(objects, s);
  TGridBindingModel model(&objects);
  objects.Fill(*s.Data, nullptr);
  const int rows = model.rowCount();
  const int cols = model.columnCount();
  for (auto _ : state) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // One index serves all four queries, which together ask for the same things that
        // TPlainCell holds.
        const QModelIndex i = model.index(r, c);
        benchmark::DoNotOptimize(model.data(i, Qt::DisplayRole));
        benchmark::DoNotOptimize(model.data(i, Qt::BackgroundRole));
        benchmark::DoNotOptimize(model.data(i, Qt::ForegroundRole));
        benchmark::DoNotOptimize(model.flags(i));
      }
  }
  // The library divides the elapsed time by iterations times cells, and the counter holds seconds.
  // For example, 2,560 cells in a pass of 128 microseconds give 5e-8, that is 50 ns per cell.
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(rows) * cols, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_Model_All_Cells)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_Plain_All_Cells(benchmark::State& state) {
  TStation& s = Station(static_cast<int>(state.range(0)));
  TDataToGridObjects objects;  // only for its columns and field sets
  Bind(objects, s);
  objects.Fill(*s.Data, nullptr);
  // Copied once before the loop, so only the making of texts and colours is timed, not the reading
  // of the configuration.
  const std::vector<TPlainRow> rows = PlainRows(*s.Data);
  const TGWObjectFieldsArray columns = objects.Columns;
  for (auto _ : state) {
    for (const TPlainRow& r : rows) {
      // The first object of each device takes the status set whatever its type. The others go by
      // type, and a type not named here falls through to FieldsDI. The choice is made once per
      // row, not per cell.
      const TObjectFieldSet& set = r.Number == 0       ? objects.FieldsStatus
                                   : r.Type == ObjTypeAI ? objects.FieldsAI
                                   : r.Type == ObjTypeDO ? objects.FieldsDO
                                   : r.Type == ObjTypeAO ? objects.FieldsAO
                                   : r.Type == ObjTypeCN ? objects.FieldsCN
                                                         : objects.FieldsDI;
      for (F f : columns) benchmark::DoNotOptimize(PlainCell(r, f, set));
    }
  }
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(rows.size()) * columns.size(),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_Plain_All_Cells)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ stores

// 0 comment, 1 spin (Fn. Code), 2 upper address, 3 lower address.
void BM_Model_Set(benchmark::State& state) {
  TStation& s = Station(16);
  TDataToGridObjects objects;
  Bind(objects, s);
  TGridBindingModel model(&objects);
  objects.Fill(*s.Data, nullptr);
  const F fields[] = {F::gw_ofComment, F::gw_ofFnCode, F::gw_ofObjAddrUp, F::gw_ofObjAddrDown};
  const F field = fields[state.range(0)];
  // FieldColumn is negative for a field that has no column, so the column is put in first and its
  // position read afterwards. The insertion concerns this benchmark's own binding only.
  if (objects.FieldColumn(field) < 0) objects.InsertColumn(field, F::gw_ofComment);
  const int col = objects.FieldColumn(field);
  const int row = 100;  // an object of device 0
  int i = 0;
  for (auto _ : state) {
    // Successive passes never store the same value twice running. The function code wraps within 0
    // to 255 (pass 300 writes 44), and the addresses run from 70000 to 70999 and start again.
    const QString text = field == F::gw_ofComment ? QString("Pump %1").arg(i) : QString::number(field == F::gw_ofFnCode ? i % 256 : 70000 + i % 1000);
    benchmark::DoNotOptimize(model.setData(model.index(row - 1, col), text, Qt::EditRole));
    ++i;
  }
}
BENCHMARK(BM_Model_Set)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_Plain_Set(benchmark::State& state) {
  TStation& s = Station(16);
  std::vector<TPlainRow> rows = PlainRows(*s.Data);
  Device& device = *s.Data->GetDevice(0);
  int i = 0;
  for (auto _ : state) {
    TPlainRow& r = rows[100];
    switch (state.range(0)) {
      case 0: r.Comment = "Pump " + std::to_string(i); break;
      // TPlainRow has no field for the function code, so a store of the same small number into
      // Number takes its place.
      case 1: r.Number = i % 256; break;
      case 2: r.Up = 70000 + i % 1000; break;
      default:
        r.Down = 70000 + i % 1000;
        // Runs on the station's own device, while the address above went into the copied row only.
        device.MarkDuplicates();  // one duplicate marking of the device
        break;
    }
    // Makes the compiler assume that memory is read and written here, so that it does not put off
    // or merge stores across passes.
    benchmark::ClobberMemory();
    ++i;
  }
}
BENCHMARK(BM_Plain_Set)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------ fill

void BM_Fill(benchmark::State& state) {
  TStation& s = Station(16);
  TDataToGridObjects objects;
  Bind(objects, s);
  TGridBindingModel model(&objects);
  // No view is bound, so the column sizing that BM_Open_Sized includes is not part of this time.
  for (auto _ : state) objects.Fill(*s.Data, nullptr);
}
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);

void BM_Plain_Fill(benchmark::State& state) {
  TStation& s = Station(16);
  for (auto _ : state) {
    // Marking comes before the copy because PlainRows takes over the Duplicate flags as they
    // stand.
    for (int d = 0; d < s.Data->DeviceCount(); ++d) s.Data->GetDevice(d)->MarkDuplicates();
    benchmark::DoNotOptimize(PlainRows(*s.Data));
  }
}
BENCHMARK(BM_Plain_Fill)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ the view

// The same strings and colours, made once.
class TPrecomputedModel final : public QAbstractTableModel {
 public:
  // Reads every cell and heading of the source once and keeps no link to it. The source must
  // therefore be filled beforehand, and later changes to it do not show here.
  explicit TPrecomputedModel(TGridBindingModel& from) {
    rows_ = from.rowCount();
    cols_ = from.columnCount();
    for (int r = 0; r < rows_; ++r)
      for (int c = 0; c < cols_; ++c) {
        const QModelIndex i = from.index(r, c);
        cells_.push_back({from.data(i, Qt::DisplayRole), from.data(i, Qt::BackgroundRole),
                          from.data(i, Qt::ForegroundRole)});
      }
    for (int c = 0; c < cols_; ++c) headers_.push_back(from.headerData(c, Qt::Horizontal, Qt::DisplayRole));
  }
  int rowCount(const QModelIndex& = {}) const override { return rows_; }
  int columnCount(const QModelIndex& = {}) const override { return cols_; }
  // Cells lie row after row: with 20 columns, row 2 and column 3 are at 2 x 20 + 3 = 43. The index
  // is not checked, so callers must pass a valid one. Roles other than the three stored give an
  // empty QVariant, which leaves the view to its defaults.
  QVariant data(const QModelIndex& i, int role) const override {
    const auto& cell = cells_[static_cast<size_t>(i.row() * cols_ + i.column())];
    return role == Qt::DisplayRole ? cell[0] : role == Qt::BackgroundRole ? cell[1] : role == Qt::ForegroundRole ? cell[2] : QVariant();
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    return o == Qt::Horizontal && role == Qt::DisplayRole ? headers_[static_cast<size_t>(section)] : QVariant();
  }

 private:
  int rows_ = 0, cols_ = 0;
  // Each entry holds text, background and foreground in that order; the constructor and data()
  // must agree on it.
  std::vector<std::array<QVariant, 3>> cells_;
  std::vector<QVariant> headers_;
};

// A filled objects table of the large station and its precomputed twin.
struct TFilledTable {
  // The order matters: the grouping is set before Fill, and the twin is made last because it
  // copies whatever Source shows at that moment.
  explicit TFilledTable(bool grouped = true) {
    Bind(Objects, Station(16));
    Objects.GroupByDevice = grouped;
    Objects.Fill(*Station(16).Data, nullptr);
    Precomputed = std::make_unique<TPrecomputedModel>(Source);
  }
  TDataToGridObjects Objects;
  // Declared after Objects because it takes its address; members are destroyed in reverse, so it
  // also goes first.
  TGridBindingModel Source{&Objects};
  std::unique_ptr<TPrecomputedModel> Precomputed;
};

void Grab_Scrolled(QTableView& view, benchmark::State& state) {
  view.resize(1200, 800);
  view.show();
  QScrollBar* bar = view.verticalScrollBar();
  for (auto _ : state)
    for (int step = 0; step < 20; ++step) {
      // Spreads 20 positions evenly from top to bottom: with a maximum of 3,800, step 1 stands at
      // 200 and step 19 at 3,800. One iteration thus covers 20 grabs.
      bar->setValue(bar->maximum() * step / 19);
      // grab() paints the widget into a pixmap at once, so no event loop has to run.
      benchmark::DoNotOptimize(view.grab());
    }
}

void BM_Grab_Scrolled(benchmark::State& state) {
  TStation& s = Station(16);
  TDataToGridObjects objects;
  Bind(objects, s);
  objects.GroupByDevice = false;
  TGridView view;
  view.SetBinding(&objects);
  objects.Fill(*s.Data, nullptr);
  Grab_Scrolled(view, state);
  view.SetBinding(nullptr);
}
BENCHMARK(BM_Grab_Scrolled)->Unit(benchmark::kMillisecond);

void BM_Grab_Scrolled_Precomputed(benchmark::State& state) {
  TFilledTable table;
  TDataToGridObjects& objects = table.Objects;
  TPrecomputedModel& model = *table.Precomputed;
  // The same geometry as the table's own view: row height, column widths.
  TGridView sized;
  // This view serves only to measure the column widths and row height; it is unbound again before
  // the timed part.
  sized.SetBinding(&objects);
  sized.SizeColumnsToContents();
  QTableView view;
  view.verticalHeader()->setVisible(false);
  view.verticalHeader()->setDefaultSectionSize(sized.verticalHeader()->defaultSectionSize());
  view.setModel(&model);
  // The widths can be set only after setModel, since the header has no sections before it has a
  // model.
  for (int c = 0; c < model.columnCount(); ++c) view.setColumnWidth(c, sized.columnWidth(c));
  sized.SetBinding(nullptr);
  Grab_Scrolled(view, state);
}
BENCHMARK(BM_Grab_Scrolled_Precomputed)->Unit(benchmark::kMillisecond);

void BM_Open_Sized(benchmark::State& state) {
  TStation& s = Station(16);
  TDataToGridObjects objects;
  Bind(objects, s);
  TGridView view;
  view.SetBinding(&objects);
  // The view is never shown, so the time holds filling and sizing but no painting.
  for (auto _ : state) objects.Fill(*s.Data, nullptr);  // fills, then sizes its columns
  view.SetBinding(nullptr);
}
BENCHMARK(BM_Open_Sized)->Unit(benchmark::kMillisecond);

void BM_Open_Sized_Precomputed(benchmark::State& state) {
  TFilledTable table;
  TPrecomputedModel& model = *table.Precomputed;
  QTableView view;
  const QFontMetrics metrics = view.fontMetrics();
  for (auto _ : state) {
    // Setting the model a view already has does nothing, so it is taken away first to make each
    // pass a real opening.
    view.setModel(nullptr);
    view.setModel(&model);
    // The same sample as the table's own sizing: the header and 64 rows.
    for (int c = 0; c < model.columnCount(); ++c) {
      int width = metrics.horizontalAdvance(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + 16;
      // The model must have at least 64 rows: index() gives an invalid index beyond the last row,
      // and data() does not check for one.
      for (int r = 0; r < 64; ++r)
        width = std::max(width, metrics.horizontalAdvance(model.data(model.index(r, c), Qt::DisplayRole).toString()) + 12);
      // Padding is 16 for the heading and 12 for cells, with a cap of 500. A heading of 40 and a
      // widest cell of 120 give max(56, 132) = 132; a cell of 600 gives 612 and is cut to 500.
      view.setColumnWidth(c, std::min(width, 500));
    }
  }
}
BENCHMARK(BM_Open_Sized_Precomputed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform when constructed. It replaces a value
  // set by the caller, so the benchmarks need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets and pixmaps need a living application object, so it is made before any benchmark runs.
  // Qt also takes its own arguments out of argc and argv before the benchmark library reads the
  // rest.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The configurations go before the program's name lists do.
  Stations().clear();
  return 0;
}
