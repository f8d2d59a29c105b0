// The page's cold-start cost per request: finding an embedded asset and Brotli-decoding it, for
// the largest script the executable ships.
#include <benchmark/benchmark.h>

#include "desktop/app_config/app_context.h"

namespace {

using pos::app_config::EmbeddedAsset;

void BM_ServeAsset(benchmark::State& state) {
  pos::app_config::Context context = pos::app_config::generate_app_context();
  const EmbeddedAsset* largest = nullptr;
  for (const EmbeddedAsset& asset : context.assets->assets) {
    if (asset.key.ends_with(".js") && (!largest || asset.size > largest->size)) largest = &asset;
  }
  if (!largest) {
    state.SkipWithError("the embedded front end holds no script");
    return;
  }
  std::string path(largest->key);
  state.SetLabel(path);
  for (auto _ : state) {
    auto served = pos::app_config::serve_asset(context, path);
    benchmark::DoNotOptimize(served);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(largest->size));
}
BENCHMARK(BM_ServeAsset);

}  // namespace
