// The life of the process from entry to end: runtime and the transport's memory
// state, logging, command line, service assembly, listen address, server. Returns the process exit
// status (0 help, 2 usage error, 1 any later failure); serving itself never returns normally.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "grpc/service.h"
#include "host/cli.h"

namespace mirta {

using AssembleFn = std::function<Result<std::shared_ptr<const grpc::Service>>(const Cli&)>;

int run_process(int argc, char** argv, const AssembleFn& assemble);

}  // namespace mirta
