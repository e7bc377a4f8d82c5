// The service's own search over an index a test has built, in process, with no chargers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "search/search_service_impl.h"

namespace mirta::index {

// `index` is the directory holding core-search-manifest.json. A failed load fails the
// calling test.
inline SearchServiceImpl service_over(const std::filesystem::path& index) {
  auto runtime = load_from_manifest((index / "core-search-manifest.json").string(),
                                    std::make_shared<IndexFileCache>());
  EXPECT_TRUE(runtime) << runtime.error().message();
  return SearchServiceImpl(
      std::make_shared<const CoreSearchRuntime>(std::move(runtime).value()),
      std::make_shared<const ChargerStore>(std::vector<ChargerOverlayRecord>{}));
}

}  // namespace mirta::index
