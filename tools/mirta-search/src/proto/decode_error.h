// The failure of a request decode: a description plus the (message, field) pairs
// of the fields being read when it happened, in the order they were added. Its
// display text is what a caller sees as the INTERNAL status message.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace mirta::proto {

class DecodeError {
 public:
  explicit DecodeError(std::string description) : description_(std::move(description)) {}

  // Names are the protocol's own, so views of static strings suffice.
  DecodeError& push(std::string_view message, std::string_view field) {
    context_.emplace_back(message, field);
    return *this;
  }

  const std::string& description() const { return description_; }
  const std::vector<std::pair<std::string_view, std::string_view>>& context() const {
    return context_;
  }

  // "failed to decode Protobuf message: " + "Message.field: " per pair + description.
  std::string display_text() const;

  // The display text as a one-message Error.
  Error to_error() const { return Error(display_text()); }

 private:
  std::string description_;
  std::vector<std::pair<std::string_view, std::string_view>> context_;
};

}  // namespace mirta::proto
