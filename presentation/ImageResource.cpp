#include "presentation/ImageResource.h"

#include <cstdint>

namespace liftwright {

void ImageResource::hash(foundation::Hasher& hasher) const {
  hasher.combine(name);
  // A bundle is hashed by identity, as it is compared.
  hasher.combine(reinterpret_cast<std::uintptr_t>(bundle.get()));
}

}  // namespace liftwright
