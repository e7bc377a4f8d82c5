// Gives an index with a token dictionary and word positions but no word pairs file one,
// written from those files and the bucket files by the writer mirta-index uses (the same
// bytes), under a temporary name beside them and renamed into place when complete. A
// search reads the file when present; until then, or when this fails, it searches
// without it. Blocking; the files are read mapped. Memory: see
// token_dictionary/word_pairs_writer.h.
#pragma once

#include <functional>
#include <optional>

#include "base/result.h"
#include "data/mapped_index_files.h"

namespace mirta {

// Writes the word pairs file of `view`'s index when it lacks one and has what it is
// built from; false when there was nothing to do. Errors: the OS text with the file it
// concerns, the writer's "word pairs: " texts, or what `check` (asked between steps)
// returned.
Result<bool> build_missing_word_pairs(IndexView& view,
                                      const std::function<std::optional<Error>()>& check);

// The same for the background build, logged: an INFO line when written, an ERROR line
// when it failed (the index is then searched without it). True when written, false when
// not (nothing to do, or failed), nullopt when `check` stopped it.
std::optional<bool> add_missing_word_pairs(IndexView& view,
                                           const std::function<std::optional<Error>()>& check);

}  // namespace mirta
