/*
 * Builds the manifest's JSON text by hand. `quoted` escapes strings and `rfc3339_utc` formats the
 * build time. `manifest_json` appends one key per `field` call in a fixed order, and only the last
 * call leaves out the trailing comma. The wide layout changes the schema version and the docs
 * format, and moves the text file name from `text_file` to `wide_text_file`.
 */
#include "manifest_writer.h"

#include <ctime>

#include "index_format/lexical_bucket_format.h"
#include "index_format/manifest_format.h"

namespace mirta::index {

using namespace index_format;

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  // gmtime_r gives UTC fields, not local time, which is why the format can end in a literal Z.
  gmtime_r(&t, &tm);
  char text[32];
  // The format yields 20 characters plus the terminator, well within the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

std::string manifest_json(const ManifestFacts& facts) {
  std::string out = "{\n";
  // `last` drops the comma so the object ends in valid JSON; the call passing true must stay the
  // final one.
  auto field = [&](const char* key, const std::string& json_value, bool last = false) {
    out += "  ";
    out += quoted(key);
    out += ": ";
    out += json_value;
    out += last ? "\n" : ",\n";
  };
  const bool wide = facts.docs_layout.wide;
  field("schema_version",
        std::to_string(wide ? kWideManifestSchemaVersion : kManifestSchemaVersion));
  field("created_at", quoted(rfc3339_utc(facts.created_at)));
  field("source_label", quoted(facts.source_label));
  field("target_db", quoted(kManifestTargetDb));
  field("routing_manifest", "null");
  field("docs_file", quoted(docs_file_name(facts.docs_layout)));
  // Wide builds still emit `text_file`, set to null, so the key count is the same for both
  // layouts.
  if (wide) {
    field("text_file", "null");
    field("wide_text_file", quoted(kTextFileName));
  } else {
    field("text_file", quoted(kTextFileName));
  }
  // The lexical index is the bucket directory; there is no single lexical file.
  field("lexical_file", quoted(kLexicalBucketDirName));
  field("lexical_bucket_dir", quoted(kLexicalBucketDirName));
  field("lexical_bucket_file_pattern", quoted(lexical_bucket_file_pattern()));
  field("lexical_bucket_index_file_pattern", quoted(lexical_bucket_index_file_pattern()));
  field("lexical_bucket_format", quoted(kLexicalBucketFormat));
  field("lexical_bucket_index_format", quoted(kLexicalBucketIndexFormat));
  field("docs_format", quoted(wide ? kWideDocsFormat : kDocsFormat));
  field("lexical_bucket_count", std::to_string(kLexicalBucketCount));
  field("doc_count", std::to_string(facts.doc_count));
  field("token_count", std::to_string(facts.token_count), true);
  out += "}\n";
  return out;
}

}  // namespace mirta::index
