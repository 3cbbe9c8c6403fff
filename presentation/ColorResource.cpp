#include "presentation/ColorResource.h"

#include <cstdint>

namespace liftwright {
namespace {

// The asset catalogue lies in the bundle whose code holds this class. Here that is the main
// bundle: the presentation is linked into the process that draws it.
class ResourceBundleClass {};

}  // namespace

void ColorResource::hash(foundation::Hasher& hasher) const {
  hasher.combine(name);
  // A bundle is hashed by identity, as it is compared.
  hasher.combine(reinterpret_cast<std::uintptr_t>(bundle.get()));
}

}  // namespace liftwright
