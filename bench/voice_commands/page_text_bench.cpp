// Cleaning a fetched HTML page into its text: a realistic page (paragraphs,
// links, inline styles and scripts, entities) of 1 and 2 MiB. The goal: under
// 50 ms for 2 MiB in the release build, and at most 2.2 times the 1 MiB time.

#include <benchmark/benchmark.h>

#include <string>

#include "voice_commands/page_context.hpp"

namespace {

std::string page_of(std::size_t bytes) {
  static const std::string kBlock =
      "<div class=\"card\"><h2>Heading &amp; more</h2><p>Some <a href=\"/x?a=1&amp;b=2\">linked text</a> and "
      "<em>emphasis</em>, with&nbsp;entities &quot;quoted&quot; and numbers 12345.</p>\n"
      "<script type=\"text/javascript\">var data = {a: 1, b: '<p>'}; if (a < b) { run(); }</script>\n"
      "<style>.card { color: red; }</style><ul><li>one</li><li>two</li></ul></div>\n";
  std::string page = "<html><head><title>Page</title><meta charset=\"utf-8\"></head><body>\n";
  while (page.size() < bytes) page += kBlock;
  page += "</body></html>";
  return page;
}

void BM_CleanPageText(benchmark::State& state) {
  const std::string page = page_of(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(dikto::voice_commands::clean_page_text(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_CleanPageText)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
