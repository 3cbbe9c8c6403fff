/*
 * Settles a script promise at most once, whichever copy or thread gets there first, by way of an
 * atomic flag in the state the copies share.
 */
#include "platform/scripthost/Promise.h"

#include <nlohmann/json.hpp>

#include "platform/scripthost/HostCore.h"

namespace scripthost {

void Promise::resolve(foundation::Value value) const {
  // exchange() returns the previous value, so exactly one caller sees false and goes on; a
  // separate load and store would let two through.
  if (state_->settled.exchange(true)) return;
  // The flag is already set by now, so if the host is gone the outcome is lost, yet isSettled()
  // reports true and no later call can try again.
  if (auto core = state_->host.lock()) core->settlePromise(state_->id, {.fulfilled = true, .value = std::move(value)});
}

// nullptr becomes a JSON null, so the script receives null rather than undefined.
void Promise::resolve() const { resolve(nullptr); }

void Promise::reject(std::string code, std::string message, std::optional<foundation::Error> error) const {
  if (state_->settled.exchange(true)) return;
  // Code, message and native error travel together in one settlement; the core is held by a strong
  // reference while it takes them.
  if (auto core = state_->host.lock())
    core->settlePromise(
        state_->id,
        {.fulfilled = false, .code = std::move(code), .message = std::move(message), .error = std::move(error)});
}

bool Promise::isSettled() const { return state_->settled.load(); }

}  // namespace scripthost
