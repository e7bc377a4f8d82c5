/*
 * Builds the decode failure text: the fixed prefix, then "Message.field: " for each context pair
 * in push order, then the description.
 */
#include "proto/decode_error.h"

namespace mirta::proto {

std::string DecodeError::display_text() const {
  std::string text = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : context_) {
    text += message;
    text += '.';
    text += field;
    text += ": ";
  }
  text += description_;
  return text;
}

}  // namespace mirta::proto
