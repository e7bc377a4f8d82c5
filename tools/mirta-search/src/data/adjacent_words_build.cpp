/*
 * Builds the adjacent words file of an index that has a token dictionary but lacks that file,
 * writing it from the mapped docs and text files. A second entry point wraps the build in
 * add_logged for background use.
 */
#include "data/adjacent_words_build.h"

#include <memory>
#include <string>

#include "index_format/adjacent_words_format.h"
#include "index_format/token_dictionary_format.h"
#include "token_dictionary/adjacent_words_writer.h"

namespace mirta {

using namespace index_format;

Result<bool> build_missing_adjacent_words(IndexView& view, const StopCheck& check) {
  const std::string dir = view.lexical_bucket_dir();
  // The file is built only when it is absent and the dictionary beside it exists; otherwise the
  // result is false and nothing is done.
  const std::string path = in_dir(dir, kAdjacentWordsFileName);
  // Without the dictionary the search reads no adjacent words; its own build writes both.
  if (view.exists(path) || !view.exists(in_dir(dir, kTokenDictionaryFileName))) return false;

  auto docs = map_file(view, view.docs_path());
  if (!docs) return std::move(docs).error();
  auto text = map_file(view, view.text_path());
  if (!text) return std::move(text).error();
  const std::shared_ptr<const MappedFile> read[] = {*docs, *text};
  // Adapts the StopCheck to the writer's progress callback: the count is ignored, and any value
  // check returns stops the write with that error.
  const token_dictionary::WriteCheck between = [&](uint64_t) -> Result<void> {
    if (auto stop = check()) return std::move(*stop);
    return {};
  };
  if (auto r = write_by_rename(view, path, check, read,
                               [&](int fd) {
                                 return token_dictionary::write_adjacent_words(
                                     (*docs)->bytes(), view.docs_layout(), (*text)->bytes(), fd,
                                     between);
                               });
      !r)
    return std::move(r).error();
  return true;
}

std::optional<bool> add_missing_adjacent_words(IndexView& view, const StopCheck& check) {
  return add_logged(view, "Adjacent words built",
                    "Failed to build the adjacent words, searching without them: ", check,
                    [&] { return build_missing_adjacent_words(view, check); });
}

}  // namespace mirta
