// The one place where a failed operation's Error becomes the gRPC status its caller
// receives, chosen by the error's code, never by its text. Stateless; safe from any thread.
#pragma once

#include "base/error.h"
#include "grpc/status.h"

namespace mirta::proto {

// Failures of ours or of the data (internal, corrupt, I/O) answer INTERNAL
// "search failed: " and the outermost message, without its causes. The others answer
// their own code (INVALID_ARGUMENT, NOT_FOUND, FAILED_PRECONDITION, RESOURCE_EXHAUSTED)
// with the outermost message as it stands: it is written for the caller.
grpc::Status status_for(const Error& error);

}  // namespace mirta::proto
