#include "service/assembly.h"

#include <unicode/utf8.h>

#include "data/charger_store.h"
#include "data/core_search_runtime.h"
#include "log/log.h"
#include "proto/dispatcher.h"
#include "service/search_service_impl.h"

namespace mirta {
namespace {

// Paths are raw bytes; the log shows invalid UTF-8 as U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, start, i - start);
    }
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<const grpc::Service>> assemble_service(const Cli& cli) {
  auto runtime = load_from_manifest(cli.search_manifest);
  if (!runtime) return std::move(runtime).error();
  log::info("Core search loaded from " + lossy_utf8(cli.search_manifest));

  auto store = ChargerStore::load(cli.charger_overlay);
  if (!store) return std::move(store).error();

  auto service = std::make_shared<const SearchServiceImpl>(
      std::make_shared<const CoreSearchRuntime>(std::move(runtime).value()),
      std::make_shared<const ChargerStore>(std::move(store).value()));
  return std::shared_ptr<const grpc::Service>(
      std::make_shared<const proto::MirtaSearchServiceServer>(std::move(service)));
}

}  // namespace mirta
