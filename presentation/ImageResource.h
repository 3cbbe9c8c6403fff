#pragma once
// Names one image of the asset catalogue; compared and hashed as ColorResource.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Hasher.h"

namespace liftwright {

struct ImageResource {
  ImageResource(std::string resourceName, std::shared_ptr<foundation::Bundle> inBundle)
      : name(std::move(resourceName)), bundle(std::move(inBundle)) {}

  std::string name;
  std::shared_ptr<foundation::Bundle> bundle;

  // Name first; bundles are equal only when they are the same object.
  friend bool operator==(const ImageResource&, const ImageResource&) = default;

  void hash(foundation::Hasher& hasher) const;
};

}  // namespace liftwright

template <>
struct std::hash<liftwright::ImageResource> {
  std::size_t operator()(const liftwright::ImageResource& value) const {
    foundation::Hasher hasher;
    value.hash(hasher);
    return hasher.finalize();
  }
};
