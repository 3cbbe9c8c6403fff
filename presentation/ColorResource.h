#pragma once
// Names one colour of the asset catalogue. The presentation itself names colours by text
// (ui::Color), so the system keeps no values of this type.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Hasher.h"

namespace liftwright {

struct ColorResource {
  ColorResource(std::string resourceName, std::shared_ptr<foundation::Bundle> inBundle)
      : name(std::move(resourceName)), bundle(std::move(inBundle)) {}

  std::string name;
  std::shared_ptr<foundation::Bundle> bundle;

  // Name first; bundles are equal only when they are the same object.
  friend bool operator==(const ColorResource&, const ColorResource&) = default;

  void hash(foundation::Hasher& hasher) const;
};

}  // namespace liftwright

template <>
struct std::hash<liftwright::ColorResource> {
  std::size_t operator()(const liftwright::ColorResource& value) const {
    foundation::Hasher hasher;
    value.hash(hasher);
    return hasher.finalize();
  }
};
