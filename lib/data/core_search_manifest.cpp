/*
 * Parses and loads the core search manifest, which may be written as a JSON object or as a
 * positional array. Both forms share the seventeen entries of kManifestFields. The object form
 * uses a longer table, built at compile time, that appends wide_text_file after them, so array
 * positions never shift. parse_core_search_manifest picks the table by peeking at the first
 * character. load_core_search_manifest reads the file through load_json_file and adds the file
 * context to either failure.
 */
#include "data/core_search_manifest.h"

#include <array>

#include "data/read_text_file.h"
#include "json/record.h"
#include "json/rfc3339.h"

namespace mirta {
namespace {

using json::field;
using M = CoreSearchManifest;

// Declared order: positions of the array form, and the order missing keys are named in.
constexpr std::array kManifestFields = {
    field<&M::schema_version>("schema_version"),
    field<&M::created_at>("created_at"),
    field<&M::source_label>("source_label"),
    field<&M::target_db>("target_db"),
    field<&M::routing_manifest>("routing_manifest"),
    field<&M::docs_file>("docs_file"),
    field<&M::text_file>("text_file"),
    field<&M::lexical_file>("lexical_file"),
    field<&M::lexical_bucket_dir>("lexical_bucket_dir"),
    field<&M::lexical_bucket_file_pattern>("lexical_bucket_file_pattern"),
    field<&M::lexical_bucket_index_file_pattern>("lexical_bucket_index_file_pattern"),
    field<&M::lexical_bucket_format>("lexical_bucket_format"),
    field<&M::lexical_bucket_index_format>("lexical_bucket_index_format"),
    field<&M::docs_format>("docs_format"),
    field<&M::lexical_bucket_count>("lexical_bucket_count"),
    field<&M::doc_count>("doc_count"),
    field<&M::token_count>("token_count"),
};

// The object form knows one key more, after the others: an absent key stays unnamed.
constexpr auto object_fields() {
  // Value-initialised with {} so the whole function can run at compile time. The array is one slot
  // longer than the shared table: 17 shared fields plus the object-only key.
  std::array<json::Field<M>, kManifestFields.size() + 1> out{};
  // Copied in declared order, so indexes 0 to 16 match the array form exactly.
  for (size_t i = 0; i < kManifestFields.size(); ++i) out[i] = kManifestFields[i];
  // Index 17, the last slot, is the only entry the array form does not have.
  out.back() = field<&M::wide_text_file>("wide_text_file");
  return out;
}
constexpr auto kObjectFields = object_fields();
constexpr std::string_view kRecordName = "struct CoreSearchManifest";

}  // namespace

Result<CoreSearchManifest> parse_core_search_manifest(std::string_view text) {
  return json::parse_document<CoreSearchManifest>(
      text, [](json::Reader& reader, CoreSearchManifest& out) {
        // Only a leading '{' selects the object table. Any other first character, such as '[',
        // takes the seventeen-field table, so an array form can never set wide_text_file.
        if (reader.peek() == '{') return json::read_record(reader, out, kObjectFields, kRecordName);
        return json::read_record(reader, out, kManifestFields, kRecordName);
      });
}

Result<CoreSearchManifest> load_core_search_manifest(const std::string& path) {
  return load_json_file<CoreSearchManifest>(path, "core search manifest",
                                            parse_core_search_manifest);
}

}  // namespace mirta
