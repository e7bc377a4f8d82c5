#include "service/assembly.h"

#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "data/charger_store.h"
#include "data/charger_store_handle.h"
#include "data/core_search_runtime.h"
#include "data/dictionary_backfill.h"
#include "log/log.h"
#include "proto/dispatcher.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

// MIRTA_SEARCH_DICTIONARY_BUILD=0 serves an index without a token dictionary as it is.
bool dictionary_build_wanted() {
  const char* value = std::getenv("MIRTA_SEARCH_DICTIONARY_BUILD");
  return value == nullptr || std::string_view(value) != "0";
}

}  // namespace

Result<std::shared_ptr<const grpc::Service>> assemble_service(const Cli& cli) {
  auto runtime = load_from_manifest(cli.search_manifest, std::make_shared<IndexFileCache>());
  if (!runtime) return std::move(runtime).error();
  // Paths are raw bytes; the log shows invalid UTF-8 as U+FFFD.
  log::info("Core search loaded from " + lossy_utf8(cli.search_manifest));
  if (dictionary_build_wanted()) {
    runtime->dictionary_backfill = std::make_shared<DictionaryBackfill>(
        runtime->docs_path, runtime->text_path, runtime->lexical_bucket_dir, runtime->docs_layout,
        runtime->file_cache);
    runtime->dictionary_backfill->start();
  }

  // The identity is taken before the load: a file replaced meanwhile is loaded again.
  const std::optional<FileIdentity> overlay = overlay_identity(cli.charger_overlay);
  auto store = ChargerStore::load(cli.charger_overlay);
  if (!store) return std::move(store).error();
  auto chargers = std::make_shared<ChargerStoreHandle>(
      std::make_shared<const ChargerStore>(std::move(store).value()));
  chargers->watch(cli.charger_overlay, overlay.value_or(FileIdentity{}));

  auto service = std::make_shared<const SearchServiceImpl>(
      std::make_shared<const CoreSearchRuntime>(std::move(runtime).value()), std::move(chargers));
  return std::shared_ptr<const grpc::Service>(
      std::make_shared<const proto::MirtaSearchServiceServer>(std::move(service)));
}

}  // namespace mirta
