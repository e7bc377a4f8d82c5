// Tokenising and scoring of typical address texts: candidates scored per second with
// the plain scorer (three lowercasings and tokenisations per candidate) and with the
// prepared scorer (one). Arg 0: ASCII texts only; arg 1: a mix with non-ASCII texts.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core_search/prepared_scoring.h"
#include "core_search/scoring.h"
#include "core_search/text_tokenizer.h"
#include "core_search/tokens.h"

namespace {

using namespace mirta::core_search;

// Plain-ASCII addresses, some containing the query words, so scoring sees both matching and
// non-matching candidates.
const std::vector<std::string> kAsciiTexts = {
    "221B Baker Street, London NW1 6XE, United Kingdom",
    "12 Main Street, Springfield, IL 62701, United States",
    "Main Street Station, 1500 Main Street, Richmond, VA 23219",
    "45 Rue de Rivoli, 75001 Paris, France",
    "Calle Mayor 5, 28013 Madrid, Spain",
    "Berliner Allee 39, 40212 Duesseldorf, Germany",
    "10 Downing Street, Westminster, London SW1A 2AA, United Kingdom",
    "Main Road 7, Newtown, Powys SY16 1AA",
};

// UTF-8 texts mixed with ASCII ones. A literal is split after a hex escape so that the next letter
// is not read as part of the escape.
const std::vector<std::string> kMixedTexts = {
    "Hauptstra\xC3\x9F"
    "e 12, 10115 Berlin, Deutschland",
    "ul. Marsza\xC5\x82kowska 84, 00-514 Warszawa, Polska",
    "\xCE\x9F\xCE\xB4\xCF\x8C\xCF\x82 \xCE\x95\xCF\x81\xCE\xBC\xCE\xBF\xCF\x8D 25, 10563 "
    "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
    "\xC4\xB0stiklal Caddesi 45, 34433 Beyo\xC4\x9Flu, \xC4\xB0stanbul",
    "221B Baker Street, London NW1 6XE, United Kingdom",
    "45 Rue de Rivoli, 75001 Paris, France",
    "Calle de Alcal\xC3\xA1 50, 28014 Madrid, Espa\xC3\xB1"
    "a",
    "Main Street Station, 1500 Main Street, Richmond, VA 23219",
};

// Arg 0 selects the ASCII set, and any other value selects the mixed set.
const std::vector<std::string>& texts(const benchmark::State& state) {
  return state.range(0) == 0 ? kAsciiTexts : kMixedTexts;
}

constexpr const char* kQuery = "main street";
const SearchBias kBias{51.5, -0.12, 2000};

void BM_QueryTokensOrdered(benchmark::State& state) {
  const auto& all = texts(state);
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps around the set, so iterations cycle through every text; with 8 texts, the
    // ninth iteration reuses the first.
    benchmark::DoNotOptimize(query_tokens_ordered(all[i++ % all.size()]));
  }
  // One item per iteration, so the reported rate is texts per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryTokensOrdered)->Arg(0)->Arg(1);

void BM_TextTokenizer(benchmark::State& state) {
  const auto& all = texts(state);
  TextTokenizer tokenizer;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tokenizer.tokens_for_and(all[i++ % all.size()]).size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextTokenizer)->Arg(0)->Arg(1);

void BM_ScorePlain(benchmark::State& state) {
  const auto& all = texts(state);
  // Query tokens are made once outside the loop, so only the candidate side is timed.
  const TokenList and_tokens = query_tokens_for_and(kQuery);
  const TokenList ordered = query_tokens_ordered(kQuery);
  const std::optional<SearchBias> bias = kBias;
  size_t i = 0;
  for (auto _ : state) {
    // Uses the same candidate coordinates and bias as the prepared scorer, so the two are compared
    // like for like.
    benchmark::DoNotOptimize(score_token_and_candidate(all[i++ % all.size()], kQuery, and_tokens,
                                                       ordered, 51.5f, -0.1f, bias));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScorePlain)->Arg(0)->Arg(1);

void BM_ScorePrepared(benchmark::State& state) {
  const auto& all = texts(state);
  // The prepared query and the scorer are built once, before timing starts.
  const PreparedQuery query(kQuery);
  CandidateScorer scorer(query);
  const std::optional<SearchBias> bias = kBias;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scorer.score(all[i++ % all.size()], 51.5f, -0.1f, bias));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScorePrepared)->Arg(0)->Arg(1);

}  // namespace
