#pragma once

namespace scripthost::detail {

// A function expression taking the host's native hooks and returning the entry points the host
// calls (see Prelude.cpp). It installs the globals a bundle expects.
extern const char* const kPrelude;
extern const char* const kPreludeURL;

}  // namespace scripthost::detail
