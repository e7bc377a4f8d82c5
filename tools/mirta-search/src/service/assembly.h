// Start-up step that turns the settings into the one service the server serves:
// loads the core search runtime, then the charger store, and wraps the service
// object in its dispatcher. Runs once, on the start-up thread.
#pragma once

#include <memory>

#include "base/result.h"
#include "grpc/service.h"
#include "host/cli.h"

namespace mirta {

Result<std::shared_ptr<const grpc::Service>> assemble_service(const Cli& cli);

}  // namespace mirta
