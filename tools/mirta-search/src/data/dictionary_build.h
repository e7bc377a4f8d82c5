// Builds the token dictionary of an index that lacks one, from its own files: the token
// list, posting counts and entry offsets from the bucket files (".bin"), the facts per
// document from the docs and text files; and beside it the word positions of every
// posting and the adjacent words signature of every document. The results are byte for byte
// what mirta-index writes for the same files. They are written under temporary names beside
// the bucket files and renamed into place when complete, the dictionary last, so readers
// see them whole or not at all.
// Blocking; one call per thread. Memory: about 20 bytes per document (12 of facts, and the
// repeats of the documents that repeat a token), 40 per distinct token and 16 per posting
// of the longest list while the dictionary is written; then 8 bytes per document and per
// posting for the word positions. The index files are read mapped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "base/result.h"
#include "data/mapped_index_files.h"

namespace mirta {

// Asked between steps; an error stops the build, which then returns it unchanged.
using BuildCheck = std::function<std::optional<Error>()>;

// Writes the dictionary, word positions and adjacent words of the index in `view`. Errors:
// the OS text with the file it concerns, a "bucket file ..." or "document ..." text for
// files the format does not allow, the writers' "token dictionary: ", "word positions: "
// and "adjacent words: " texts,
// or what `check` returned.
Result<void> build_token_dictionary(IndexView& view, const BuildCheck& check);

// Removes the partial files that builds of processes no longer running left beside the
// bucket files (a service killed mid-build); returns how many went.
size_t remove_interrupted_builds(IndexView& view);

// Where the dictionary of `view`'s index lies (under its `lexical_bucket_dir`).
std::string token_dictionary_path(const IndexView& view);

}  // namespace mirta
