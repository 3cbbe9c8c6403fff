#pragma once
// The resolve/reject pair that the host appends to a promise method's arguments.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace scripthost {

namespace detail {
struct PromiseState;
}

// Copyable; every copy settles the same script promise. The first resolve or reject wins and
// later ones are ignored, from any thread. Settlement hops to the JS thread (a JS-thread module
// that settles during the script's call settles there); it is dropped if the host has stopped by
// then. A promise that no copy ever settles stays pending in the script
// (the module was destroyed, say): nothing rejects it on the module's behalf.
class Promise {
 public:
  // Fulfils with the value; a null value fulfils with null, and so does no value.
  void resolve(foundation::Value value) const;
  void resolve() const;
  // Rejects with an Error whose .message is `message` and .code is `code`; a native error
  // arrives as .nativeError = {domain, code, localizedDescription}.
  void reject(std::string code, std::string message, std::optional<foundation::Error> error = std::nullopt) const;
  // True once any copy has resolved or rejected.
  bool isSettled() const;

  explicit Promise(std::shared_ptr<detail::PromiseState> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<detail::PromiseState> state_;
};

}  // namespace scripthost
