// Gives an index with a token dictionary but no adjacent words file (written by a
// mirta-index of before the file) one, written from its docs and text files by the writer
// mirta-index uses (the same bytes), under a temporary name beside the bucket files and
// renamed into place when complete. Search as you type reads the file when present; until
// then, or when this fails, it completes without it. Blocking; the files are read mapped.
// Memory: see token_dictionary/adjacent_words_writer.h.
#pragma once

#include <optional>

#include "base/result.h"
#include "data/index_build_files.h"
#include "data/mapped_index_files.h"

namespace mirta {

// Writes the adjacent words file of `view`'s index when it has a dictionary and lacks the
// file; false when there was nothing to do. Errors: the OS text with the file it concerns,
// the writer's "adjacent words: " texts, or what `check` (asked every few thousand
// documents) returned.
Result<bool> build_missing_adjacent_words(IndexView& view, const StopCheck& check);

// The same for the background build, logged as add_logged does.
std::optional<bool> add_missing_adjacent_words(IndexView& view, const StopCheck& check);

}  // namespace mirta
