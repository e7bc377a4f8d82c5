// Tokenises many texts in a row with reused buffers, for bulk work such as building
// an index. Gives the same tokens as query_tokens_for_and. One instance per thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirta::core_search {

class TextTokenizer {
 public:
  // The tokens of query_tokens_for_and(text), as views that stay valid until the next
  // call on this tokenizer.
  const std::vector<std::string_view>& tokens_for_and(std::string_view text);

 private:
  std::string lowered_;
  std::vector<std::string_view> tokens_;
};

}  // namespace mirta::core_search
