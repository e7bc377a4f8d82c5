// An index of fixture documents built by mirta-index's own builder, for the format tests
// that read back one of the files it writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../index/index_fixture.h"
#include "index_builder.h"
#include "index_format/manifest_format.h"

namespace mirta::index_format {

// Writes `docs` to `name`.jsonl under `dir` and builds them into `dir`/`name`; returns the
// index's bucket directory. A failed build fails the calling test.
inline std::filesystem::path build_fixture_index(const std::filesystem::path& dir,
                                                 const std::vector<index::FixtureDoc>& docs,
                                                 const std::string& name = "index") {
  const std::filesystem::path input = dir / (name + ".jsonl");
  index::write_file(input, index::to_jsonl(docs));
  index::IndexOptions options{input.string(), (dir / name).string(), false, "fixture"};
  index::Progress quiet(false);
  auto summary = index::build_index(options, quiet);
  EXPECT_TRUE(summary) << summary.error().message();
  return dir / name / kLexicalBucketDirName;
}

}  // namespace mirta::index_format
