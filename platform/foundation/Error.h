#pragma once
// An error as the platform's frameworks report it: a domain, a code and a readable description.

#include <string>

namespace foundation {

struct Error {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

}  // namespace foundation
