// The configurator's formula compiler on formulas of 10, 100 and 1,000
// postfix items (operators of every level, functions, time literals and up
// to 50 object references), on a small configuration (one device holding
// the 50 referenced objects) and on the 256 x 4,096-object configuration
// of the model benchmark (bench/support/large_setup.h).
//
//   BM_Compile<Small|Large>/N  CompileFormula, rewriting included;
//   BM_Tokenize/N              reference: one bare token pass over the same
//                              rewritten text (the same token classes, no
//                              stacks, no lookups).
//
// Goals: compiling within 5x of the token pass, and the large
// configuration within 1.5x of the small one: the object references are
// answered from the address counter, not by a walk over every object.
//
// BM_AssignAddressesByName: a meter device of 4,096 objects whose names
// repeat once (2,048 distinct names).
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/formula_compile_bench

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "setup/model/formula_compiler.h"
#include "setup/model/setup_data.h"
#include "support/large_setup.h"

namespace {

using setup::TGWSetupData;

// A formula of about `items` postfix items.
std::string MakeFormula(int items) {
  static const std::array<const char*, 11> kOperators{"+", "*", "-", "/", "^", "<", ">", " and ", " or ", " xor ",
                                                      " dbl "};
  std::string text;
  int count = 0, refs = 0, term = 0;
  auto operand = [&] {
    switch (term++ % 5) {
      case 0:
      case 3:
        if (refs < 50) {
          text += "@" + std::to_string(++refs);
          return 1;
        }
        text += "3,25";
        return 1;
      case 1: text += "1,5"; return 1;
      case 2: text += "8:30"; return 1;
      default: text += "sqrt(2)"; return 2;
    }
  };
  count += operand();
  for (int k = 0; count + 2 <= items; ++k) {
    text += kOperators[static_cast<size_t>(k) % kOperators.size()];
    count += 1 + operand();
  }
  return text;
}

std::unique_ptr<TGWSetupData> SmallConfiguration() {
  auto data = std::make_unique<TGWSetupData>(setup::TSetupDataParts{});
  bench_support::Fill_Like_A_Reader(*data, 1, 50, 2);
  return data;
}

TGWSetupData& LargeConfiguration() {
  static std::unique_ptr<TGWSetupData> data = [] {
    auto made = std::make_unique<TGWSetupData>(setup::TSetupDataParts{});
    bench_support::Fill_Like_A_Reader(*made, 256, 4096);
    return made;
  }();
  return *data;
}

void Compile(benchmark::State& state, const TGWSetupData& data) {
  const std::string text = MakeFormula(static_cast<int>(state.range(0)));
  std::vector<setup::TCompiledEntry> code(setup::CompiledCodeCapacity);
  std::string msg;
  int len = 0, pos = 0;
  if (!data.CompileFormula(text, code, setup::FormulaMaxEntries, msg, len, pos)) {
    state.SkipWithError(msg.c_str());
    return;
  }
  for (auto _ : state) {
    bool ok = data.CompileFormula(text, code, setup::FormulaMaxEntries, msg, len, pos);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(code.data());
  }
  state.counters["entries"] = len;
}

void BM_CompileSmall(benchmark::State& state) {
  static std::unique_ptr<TGWSetupData> data = SmallConfiguration();
  Compile(state, *data);
}
BENCHMARK(BM_CompileSmall)->Arg(10)->Arg(100)->Arg(1000);

void BM_CompileLarge(benchmark::State& state) { Compile(state, LargeConfiguration()); }
BENCHMARK(BM_CompileLarge)->Arg(10)->Arg(100)->Arg(1000);

void BM_Tokenize(benchmark::State& state) {
  std::string rewritten;
  setup::RewriteFormulaText(MakeFormula(static_cast<int>(state.range(0))), false, rewritten, nullptr);
  for (auto _ : state) {
    size_t pos = 0, tokens = 0;
    while (true) {
      const setup::FormulaToken t = setup::ScanFormulaToken(rewritten, pos);
      if (t.Class == setup::FormulaTokenClass::End) break;
      pos += t.Length;
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
}
BENCHMARK(BM_Tokenize)->Arg(10)->Arg(100)->Arg(1000);

void BM_AssignAddressesByName(benchmark::State& state) {
  TGWSetupData data{setup::TSetupDataParts{}};
  setup::Port& port = *data.InsertPortsSilent(nullptr, -1, 1);
  port.SetProtocol(9);
  setup::Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  device.PortNr = 0;
  for (int i = 1; i < 4096; ++i) data.InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
  for (int i = 0; i < 4096; ++i)
    device.Objects.Get(i)->SetUniqueName("LD0/MMTR1.TotWh" + std::to_string((i * 7919) % 2048));
  for (auto _ : state) data.AssignAddressesByName();
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_AssignAddressesByName);

}  // namespace

BENCHMARK_MAIN();
