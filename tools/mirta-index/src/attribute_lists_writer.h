// Writes the attribute lists of a finished index (layout in
// index_format/attribute_lists_format.h): per attr1 and attr3 value, the documents that
// hold it, for filtered searches. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace mirta::index {

// Collects the attributes of every document, in document order.
class AttributeRecorder {
 public:
  void add(uint8_t attr1, uint16_t attr3) {
    attr1_.push_back(attr1);
    attr3_.push_back(attr3);
  }
  const std::vector<uint8_t>& attr1() const { return attr1_; }
  const std::vector<uint16_t>& attr3() const { return attr3_; }

 private:
  std::vector<uint8_t> attr1_;
  std::vector<uint16_t> attr3_;
};

// Writes the file into `dir`; `docs_size` is the size of the docs file the documents
// went to.
Result<void> write_attribute_lists(const AttributeRecorder& attrs, uint64_t docs_size,
                                   const std::string& dir);

}  // namespace mirta::index
