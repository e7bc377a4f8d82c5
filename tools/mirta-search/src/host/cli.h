// The three resolved settings of the command line and environment.
#pragma once

#include <span>
#include <string>

namespace mirta {

struct Cli {
  std::string search_manifest;  // raw bytes, need not be UTF-8
  std::string charger_overlay;  // raw bytes, need not be UTF-8
  std::string listen;           // UTF-8, unparsed
};

}  // namespace mirta
