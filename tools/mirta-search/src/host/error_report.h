// The report that ends the process after a start-up failure: "Error: " and the
// outermost message, then "Caused by:" and the causes, numbered when there are several.
// Pure function; thread-safe.
#pragma once

#include <string>

#include "base/error.h"

namespace mirta {

// The whole report, ending in a newline.
std::string format_error_report(const Error& error);

}  // namespace mirta
