// The import of captured screens where a reader of XML can go quadratic:
// one element with 200,000 attributes (the import must take well under a
// second), the same with a repeat among them, many elements that each
// give an attribute twice (the page-source reader reads on after each in a
// fresh parser), and one attribute that fills the 32 MiB a page source may
// hold.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/sim/capture_import.h"
#include "platform/sim/page_source.h"

namespace {

using pelmot::platform::sim::Capture;
using pelmot::platform::sim::importCaptures;

std::string application(const std::string& inside) {
  return "<XCUIElementTypeApplication name=\"A\" label=\"A\" "
         "bundleId=\"com.example.a\" x=\"0\" y=\"0\" width=\"390\" "
         "height=\"844\">" +
         inside + "</XCUIElementTypeApplication>";
}

std::string manyAttributes(std::size_t count, const std::string& more) {
  std::string button = "<XCUIElementTypeButton";
  for (std::size_t i = 0; i < count; ++i) {
    button += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  return application(button + more + " x=\"1\" y=\"2\" width=\"3\" />");
}

std::string repeatsInManyElements(std::size_t count) {
  std::string buttons;
  for (std::size_t i = 0; i < count; ++i) {
    buttons += "<XCUIElementTypeButton label=\"b\" label=\"c\" x=\"1\"/>\n";
  }
  return application(buttons);
}

std::string oneLargeAttribute() {
  const std::string start = "<XCUIElementTypeApplication label=\"";
  const std::string end = "\" width=\"390\" height=\"844\"/>";
  return start +
         std::string(pelmot::platform::sim::kMaxPageSourceBytes - start.size() -
                         end.size(),
                     'x') +
         end;
}

void importEach(benchmark::State& state, const std::string& bytes) {
  const std::vector<Capture> captures = {{"bench.xml", bytes}};
  for (auto _ : state) {
    auto imported = importCaptures(captures, {});
    if (!imported.ok()) state.SkipWithError(imported.error().message.c_str());
    benchmark::DoNotOptimize(imported);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

void BM_Import200000AttributesOnOneElement(benchmark::State& state) {
  importEach(state, manyAttributes(200000, ""));
}

void BM_Import200000AttributesWithRepeats(benchmark::State& state) {
  importEach(state, manyAttributes(200000, " a0=\"x\" a199999=\"y\""));
}

void BM_Import100000ElementsEachWithARepeat(benchmark::State& state) {
  importEach(state, repeatsInManyElements(100000));
}

void BM_ImportOneAttributeOf32MiB(benchmark::State& state) {
  importEach(state, oneLargeAttribute());
}

BENCHMARK(BM_Import200000AttributesOnOneElement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import200000AttributesWithRepeats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import100000ElementsEachWithARepeat)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportOneAttributeOf32MiB)->Unit(benchmark::kMillisecond);

}  // namespace
