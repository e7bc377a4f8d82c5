/*
 * Builds the index in a staging directory and commits it only after every file is written, so an
 * early return leaves the output as it was. Each input line is parsed, tokenised and added to the
 * docs and text files and the posting table, while recorders gather per-document facts; once the
 * postings since the last cut reach the budget, the table cuts a sorted run to disk. After the
 * input, either the runs are merged into the lexical files or the in-memory table writes them
 * directly; the word pairs, spatial, attribute, adjacent words and manifest files follow, with
 * memory freed between steps.
 */
#include "index_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "attribute_lists_writer.h"
#include "base/staging_dir.h"
#include "core_search/text_tokenizer.h"
#include "docs_writer.h"
#include "document_line.h"
#include "file_writer.h"
#include "index_format/adjacent_words_format.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/manifest_format.h"
#include "index_format/search_doc_format.h"
#include "index_format/text_file_format.h"
#include "lexical_files.h"
#include "line_reader.h"
#include "manifest_writer.h"
#include "merged_index_writer.h"
#include "posting_table.h"
#include "spatial_index_writer.h"
#include "token_dictionary/adjacent_words_writer.h"
#include "token_dictionary/word_pairs_writer.h"
#include "token_dictionary_writer.h"

namespace mirta::index {

using namespace index_format;

namespace {

// The text file takes every document's whole text, so it gets a larger buffer than the one-shot
// files of write_file.
constexpr size_t kTextWriteBuffer = 4 * 1024 * 1024;
constexpr size_t kSmallWriteBuffer = 64 * 1024;
// Progress is reported every 4096 accepted documents.
constexpr uint64_t kProgressEvery = 4096;
// What a posting costs while a run is cut: its word facts, then its document number and
// facts grouped by token (the in-memory path needs less: its facts and document number).
constexpr uint64_t kRunBytesPerPosting = 12;

Error line_error(uint64_t line, const std::string& reason) {
  return Error("line " + std::to_string(line) + ": " + reason);
}

// Everything a document adds: checks the limits of the file formats first, so a
// rejected document leaves no trace.
Result<void> add_document(uint64_t line, const InputDocument& doc,
                          const std::vector<std::string_view>& tokens, DocsWriter& docs,
                          FileWriter& text, PostingTable& table) {
  // Every limit is checked before docs.add, text.write or table.add_document, because once one of
  // them has run the document is part-written.
  if (table.document_count() > kMaxDocumentNumber) {
    return line_error(line, "more than 4294967296 documents; document numbers are 32-bit");
  }
  for (std::string_view t : tokens) {
    if (t.size() > kMaxKeyLength) {
      return line_error(line, "a token of " + std::to_string(t.size()) +
                                  " bytes is longer than the " + std::to_string(kMaxKeyLength) +
                                  " bytes a lexical key can hold");
    }
  }
  if (!text_length_fits(doc.text.size())) {
    return line_error(line, "a text of " + std::to_string(doc.text.size()) +
                                " bytes is longer than the 4 GiB a docs record can name");
  }
  // text.size() before the text is written is where it starts: after texts of 10 and 7 bytes the
  // third document's text starts at offset 17.
  if (auto r = docs.add({doc.id, doc.latitude, doc.longitude, doc.attr1, doc.attr2, doc.attr3,
                         text.size(), static_cast<uint32_t>(doc.text.size())});
      !r) {
    return r;
  }
  if (auto r = text.write(doc.text); !r) return r;
  // Postings come last, after both file writes succeeded.
  table.add_document(tokens);
  return {};
}

Result<void> write_file(const std::string& path, std::string_view content) {
  // For small whole files such as the manifest; close is called so that a failed flush or close is
  // reported.
  auto out = FileWriter::create(path, kSmallWriteBuffer);
  if (!out) return std::move(out).error();
  if (auto r = out->write(content); !r) return r;
  return out->close();
}

// The postings of a run: as many as the budget holds, and few enough that a run's 32-bit
// positions count them with the last document's tokens on top.
uint64_t postings_per_run(uint64_t budget) {
  // A 4 GiB budget gives 4294967296 / 12 = 357913941 postings per run; a budget under 12 bytes
  // still gives one, and 2^31 is the cap.
  return std::clamp<uint64_t>(budget / kRunBytesPerPosting, 1, uint64_t{1} << 31);
}

Result<void> cut_run(const std::string& dir, PostingTable& table, WordPositionRecorder& positions) {
  std::span<const core_search::WordFacts> facts;
  // Word facts go into the run only while the recorder holds them all; otherwise the run gets an
  // empty span.
  if (positions.complete()) facts = positions.facts();
  if (auto r = table.cut_run(dir, facts); !r) return r;
  // Reached only after a successful cut, so the recorder drops nothing the run failed to take.
  positions.release();
  return {};
}

}  // namespace

uint64_t default_memory_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  // When sysconf cannot tell, the budget is 4 GiB, the upper clamp.
  if (pages <= 0 || page_size <= 0) return 4ull << 30;
  const uint64_t physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  // 8 GiB of memory gives 2 GiB; 128 GiB gives 32 GiB, clamped to 4 GiB; 128 MiB gives 32 MiB,
  // raised to 64 MiB.
  return std::clamp<uint64_t>(physical / 4, 64ull << 20, 4ull << 30);
}

Result<IndexSummary> build_index(const IndexOptions& options, Progress& progress) {
  auto staging = StagingDir::create(options.output, {".tmp-", ".old-", {kManifestFileName}});
  if (!staging) return std::move(staging).error();
  auto reader = LineReader::open(options.input);
  if (!reader) return std::move(reader).error();
  const std::string dir = staging->path();
  auto docs = DocsWriter::create(dir, options.wide_docs);
  if (!docs) return std::move(docs).error();
  auto text = FileWriter::create(dir + "/" + kTextFileName, kTextWriteBuffer);
  if (!text) return std::move(text).error();

  PostingTable table;
  // Set before the first document, since a run may be cut after any of them.
  if (auto r = table.spill_to(dir); !r) return std::move(r).error();
  DocImpactRecorder impacts;
  WordPositionRecorder positions;
  SpatialRecorder spatial;
  AttributeRecorder attrs;
  core_search::TextTokenizer tokenizer;
  // One InputDocument is reused for every line, so its text buffer is kept between lines.
  InputDocument doc;
  const uint64_t run_postings = postings_per_run(options.memory_budget);
  uint64_t line = 0;
  for (;;) {
    auto next = reader->next();
    if (!next) return std::move(next).error();
    if (!*next) break;
    ++line;
    // Counted before the blank check, so error line numbers match the input file.
    if (is_blank_line(**next)) continue;
    if (auto r = parse_document_line(**next, doc); !r) return line_error(line, r.error().message());
    // Tokenised once; the same tokens go to the posting table and the position recorder.
    const std::vector<std::string_view>& tokens = tokenizer.tokens_for_and(doc.text);
    if (auto r = add_document(line, doc, tokens, *docs, *text, table); !r) {
      return std::move(r).error();
    }
    impacts.add(doc.text);
    positions.add(doc.text, tokens);
    // table.add_document has already counted this document, so its number is the count minus one:
    // the first document is 0.
    spatial.add(static_cast<uint32_t>(table.document_count() - 1), doc.latitude, doc.longitude,
                doc.attr1, doc.attr3);
    attrs.add(doc.attr1, doc.attr3);
    // Checked after the document's postings are in, so a run can pass run_postings by up to one
    // document's tokens.
    if (table.postings_since_cut() >= run_postings) {
      // Past the budget, the spatial records wait on disk too.
      if (!table.has_runs()) {
        // Only on the first cut, while the table has no runs yet.
        if (auto r = spatial.spill_to(dir); !r) return std::move(r).error();
      }
      if (auto r = cut_run(dir, table, positions); !r) return std::move(r).error();
    }
    // Blank lines skip this through continue, so only accepted documents step the count toward a
    // report.
    if (table.document_count() % kProgressEvery == 0) {
      progress.reading(table.document_count(), reader->bytes_consumed(), reader->total_bytes());
    }
  }
  // Taken before close; both sizes go to the lexical, spatial and attribute writers.
  const uint64_t docs_size = docs->size();
  const uint64_t text_size = text->size();
  if (auto r = docs->close(); !r) return std::move(r).error();
  if (auto r = text->close(); !r) return std::move(r).error();

  // Without runs every posting is still in memory, so nothing is cut; with runs, the postings
  // after the last cut become one more run.
  if (table.has_runs() && table.postings_since_cut() > 0) {
    if (auto r = cut_run(dir, table, positions); !r) return std::move(r).error();
  }
  if (auto r = table.finish(); !r) return std::move(r).error();
  const std::string bucket_dir = dir + "/" + kLexicalBucketDirName;
  // An existing bucket directory also makes mkdir fail here.
  if (::mkdir(bucket_dir.c_str(), 0777) != 0)
    return Error::from_errno(errno).context("create " + bucket_dir);
  // Reports buckets counted from 1, so the last one shows as 256 of kLexicalBucketCount.
  const auto on_bucket = [&](unsigned b) { progress.writing_buckets(b + 1, kLexicalBucketCount); };
  if (table.has_runs()) {
    const bool with_positions = positions.complete();
    // Positions go into the merge only if the recorder holds exactly one fact set per document.
    if (with_positions && positions.size() != table.document_count())
      return Error("word positions: document facts do not match the documents");
    // Its facts went to the runs, but it keeps their room: freed before the merge.
    positions = WordPositionRecorder();
    if (auto r = write_merged_index({table, impacts, with_positions, docs_size, text_size,
                                     bucket_dir, options.with_index_files},
                                    on_bucket);
        !r) {
      return std::move(r).error();
    }
  } else {
    // Without runs the table holds every posting, so the bucket files and the token dictionary are
    // written straight from memory.
    auto written = write_lexical_buckets(table, bucket_dir, options.with_index_files, on_bucket);
    if (!written) return std::move(written).error();
    if (auto r =
            write_token_dictionary({table, impacts, positions, docs_size, text_size, bucket_dir});
        !r) {
      return std::move(r).error();
    }
  }
  IndexSummary summary;
  summary.documents = table.document_count();
  summary.tokens = table.token_count();
  // The posting total is summed per token while the table still exists.
  for (uint32_t t = 0; t < table.token_count(); ++t) summary.postings += table.posting_count(t);
  // Freed before the spatial records are ordered: only the lexical files needed them.
  table = PostingTable();
  impacts = DocImpactRecorder();
  positions = WordPositionRecorder();
  // Written after the lexical files, into the bucket directory they share.
  if (auto r = token_dictionary::write_word_pairs_file(bucket_dir); !r) return std::move(r).error();

  auto records = spatial.records();
  // records() returns a result, since the records may have been spilled to disk at the first cut.
  if (!records) return std::move(records).error();
  if (auto r = write_spatial_index(**records, docs_size, bucket_dir); !r) {
    return std::move(r).error();
  }
  **records = {};
  // attrs was filled once per document, in the same order as the spatial records.
  if (auto r = write_attribute_lists(attrs, docs_size, bucket_dir); !r) {
    return std::move(r).error();
  }

  // Last, when the other builders' memory is gone: it reads the docs and text files back.
  if (auto r = token_dictionary::write_adjacent_words_file(
          dir + "/" + docs_file_name(docs->layout()), docs->layout(), dir + "/" + kTextFileName,
          bucket_dir + "/" + kAdjacentWordsFileName);
      !r) {
    return std::move(r).error();
  }

  // The clock is read now, so the manifest carries the time the build finished.
  const ManifestFacts facts{options.source_label, summary.documents, summary.tokens,
                            std::chrono::system_clock::now(), docs->layout()};
  // The manifest is the last file written before the commit.
  if (auto r = write_file(dir + "/" + kManifestFileName, manifest_json(facts)); !r)
    return std::move(r).error();
  progress.finish();
  // Nothing reaches the output directory until this commit.
  if (auto r = staging->commit(); !r) return std::move(r).error();
  return summary;
}

}  // namespace mirta::index
