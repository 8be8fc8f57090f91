// The QB1 configurator's heavy steps, run by hand on a release build:
//
//   build/release/bench/qb1_formula_bench
//
// Compiling a full formula table into the image (20 formulas near the
// limits: eight AuxRegs in use, 250 to 300 tokens each) against a bare
// tokenizer pass over the same texts, on images of 28 and of 1,008
// objects; and the duplicate check against a bare pass over the same
// registers, at 1,008 objects, at the most the register image holds, and
// at 10,000 objects in the detector alone.
//
// Goals: the compile within 10x of the tokenizer pass, the 1,008-object
// image within 1.5x of the 28-object one; the duplicate check within 3x
// of the bare pass, at a cost per object independent of the count.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "legacy/formula/qb1_formula_codegen.h"
#include "legacy/formula/qb1_formula_parser.h"
#include "legacy/formula/qb1_formula_table.h"
#include "legacy/formula/qb1_register_image.h"
#include "platform/text_helpers.h"

namespace {

using namespace legacy;

void Set(TQB1_class& image, int32_t index, uint16_t value, uint16_t mask = 0xFFFF) {
  uint8_t ignored = 0;
  image.SetRegister(index, value, mask, ignored, ignored);
}

// 28 devices of `per_device` objects; object g has upper address g + 1,
// every third one a DI, lower addresses repeating within a device.
TQB1_class Image(int per_device) {
  TQB1_class image(28);
  for (int d = 0; d < 28; ++d) image.SetDeviceObjectCount(d, per_device, -1);
  for (int32_t g = 0; g < image.TotalObjectCount(); ++g) {
    const int32_t r = image.First_Object_Register() + 8 * g;
    Set(image, r + 1, g % 3 == 0 ? 0 : 1);
    Set(image, r + 2, static_cast<uint16_t>(g + 1));
    Set(image, r + 4, static_cast<uint16_t>(g % 50));
  }
  return image;
}

// One formula of 272 tokens over objects @1..@28: a chain of terms
// with functions, logical operators and reals, and one term that keeps
// eight operands waiting.
std::string Formula(int seed) {
  auto at = [seed](int k) { return "@" + std::to_string((seed * 7 + k) % 28 + 1); };
  std::string text = at(0) + "*1.5+(" + at(1) + "+(" + at(2) + "+(" + at(3) + "+(" + at(4) + "+(" + at(5) + "+(" +
                     at(6) + "+" + at(7) + "))))))";
  for (int k = 0; k < 15; ++k) {
    text += " - sqr(" + at(k) + " * 0.25) + (" + at(k + 1) + " and " + at(k + 2) + " xor not " + at(k + 3) +
            ") * sin(" + at(k + 4) + " / 2,5)";
  }
  return text;
}

struct Table {
  TQB1_class image;
  rpn_class_type parser;
  formula_class formulas{parser};
  std::vector<std::string> texts;

  explicit Table(int per_device) : image(Image(per_device)) {
    formulas.Attach(&image, nullptr);
    formulas.SetCount(QB1_Max_Formulas);
    for (int i = 0; i < QB1_Max_Formulas; ++i) {
      texts.push_back(Formula(i));
      formulas.Rows[static_cast<size_t>(i)].Formula = texts.back();
    }
  }
};

void Check_Table(benchmark::State& state, Table& table) {
  static std::string why;  // outlives the run that reports it
  const TQB1ObjectLookup objects(table.image);
  for (const std::string& text : table.texts) {
    const TFormulaCompilation compiled = CompileQB1Formula(text, table.parser, objects);
    const int tokens = table.parser.ParseFormula(text, objects);
    if (compiled.Error || compiled.Count == 0)
      why = "a formula of the table does not compile: " + compiled.Message;
    else if (tokens < 250 || tokens > 300)
      why = "a formula has " + std::to_string(tokens) + " tokens, not 250 to 300";
    else
      continue;
    state.SkipWithError(why.c_str());
    return;
  }
}

void BM_TokenizerPass(benchmark::State& state) {
  Table table(1);
  for (auto _ : state) {
    size_t tokens = 0;
    for (const std::string& text : table.texts) {
      const std::string plain = platform::Remove_Spaces(text);
      std::string_view rest = plain;
      int kind = 0;
      while (!rest.empty()) {
        const size_t length = Scan_Formula_Token(rest, kind);
        if (length == 0) break;
        rest.remove_prefix(length);
        ++tokens;
      }
    }
    benchmark::DoNotOptimize(tokens);
  }
}
BENCHMARK(BM_TokenizerPass);

void BM_CompileToRegisters(benchmark::State& state) {
  Table table(static_cast<int>(state.range(0)));
  Check_Table(state, table);
  for (auto _ : state) benchmark::DoNotOptimize(table.formulas.CompileToRegisters());
  state.counters["objects"] = table.image.TotalObjectCount();
}
BENCHMARK(BM_CompileToRegisters)->Arg(1)->Arg(36)->Unit(benchmark::kMicrosecond);

// Reads what the duplicate check reads, and nothing more.
void BM_BareRegisterPass(benchmark::State& state) {
  TQB1_class image = Image(static_cast<int>(state.range(0)));
  const int32_t total = image.TotalObjectCount();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t g = 0; g < total; ++g) {
      const int32_t r = image.First_Object_Register() + 8 * g;
      const uint16_t high = image.PeekRegister(r + 3);
      sum += (((high & 0xFFu) << 16) | image.PeekRegister(r + 2)) ^ (((high >> 8u) << 16) | image.PeekRegister(r + 4)) ^
             (image.PeekRegister(r + 1) & 0xFFu);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * total);
}
// 36 objects a device: 1,008; 290: 8,120, as many as the image holds.
BENCHMARK(BM_BareRegisterPass)->Arg(36)->Arg(290);

void BM_CheckDuplicates(benchmark::State& state) {
  TQB1_class image = Image(static_cast<int>(state.range(0)));
  for (auto _ : state) image.CheckDuplicates();
  state.SetItemsProcessed(state.iterations() * image.TotalObjectCount());
}
BENCHMARK(BM_CheckDuplicates)->Arg(36)->Arg(290);

// The detector alone, past what one image holds.
void BM_DupClassCheckAll(benchmark::State& state) {
  const auto total = static_cast<int32_t>(state.range(0));
  DupClass dup;
  for (int d = 0; d < 28; ++d) dup.SetDeviceCount(d, total / 28 + (d < total % 28 ? 1 : 0));
  for (int32_t g = 0; g < total; ++g) {
    dup.SetUpperAddress(g, g + 1);
    dup.SetLowerAddress(g, g % 50, 1);
  }
  for (auto _ : state) dup.CheckAll();
  state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_DupClassCheckAll)->Arg(1008)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
