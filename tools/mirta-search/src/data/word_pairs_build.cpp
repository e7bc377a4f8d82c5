/*
 * Builds the word pairs file of an index from its token dictionary, word positions and lexical
 * bucket files, all mapped through one IndexView, then hands the output to write_by_rename with
 * the shared writer. add_missing_word_pairs wraps the build with add_logged.
 */
#include "data/word_pairs_build.h"

#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "data/index_build_files.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/token_dictionary_format.h"
#include "index_format/word_pairs_format.h"
#include "index_format/word_positions_format.h"
#include "token_dictionary/word_pairs_writer.h"

namespace mirta {

using namespace index_format;

Result<bool> build_missing_word_pairs(IndexView& view,
                                      const std::function<std::optional<Error>()>& check) {
  const std::string dir = view.lexical_bucket_dir();
  const std::string path = in_dir(dir, kWordPairsFileName);
  const std::string dict_path = in_dir(dir, kTokenDictionaryFileName);
  const std::string pos_path = in_dir(dir, kWordPositionsFileName);
  // False, not an error, when the pairs file is already there or either source is missing, so the
  // search simply runs without pairs.
  if (view.exists(path) || !view.exists(dict_path) || !view.exists(pos_path)) return false;

  // `sources` only holds spans into these mappings, so each mapping stays in `held` until the
  // write has ended.
  std::vector<std::shared_ptr<const MappedFile>> held;
  token_dictionary::WordPairSources sources;
  // Pairs each required path with the span it fills, so both files take the same map-or-fail step.
  for (const auto& [name, bytes] :
       {std::pair{&dict_path, &sources.dictionary}, std::pair{&pos_path, &sources.positions}}) {
    auto file = map_file(view, *name);
    if (!file) return std::move(file).error();
    *bytes = (*file)->bytes();
    held.push_back(std::move(*file));
  }
  // Buckets are optional one by one: a bucket with no file is skipped and its span left untouched,
  // but one that exists and fails to map fails the whole build.
  for (uint32_t b = 0; b < kLexicalBucketCount; ++b) {
    const std::string bin = in_dir(dir, lexical_bucket_file_name(b));
    if (!view.exists(bin)) continue;
    auto file = map_file(view, bin);
    if (!file) return std::move(file).error();
    sources.buckets[b] = (*file)->bytes();
    held.push_back(std::move(*file));
  }

  // The writer gets `check` too, so a stop asked for mid-write ends the build with that error.
  if (auto r = write_by_rename(
          view, path, check, held,
          [&](int fd) { return token_dictionary::write_word_pairs(sources, fd, check); });
      !r)
    return std::move(r).error();
  return true;
}

std::optional<bool> add_missing_word_pairs(IndexView& view,
                                           const std::function<std::optional<Error>()>& check) {
  return add_logged(view, "Word pairs built",
                    "Failed to build the word pairs, searching without them: ", check,
                    [&] { return build_missing_word_pairs(view, check); });
}

}  // namespace mirta
