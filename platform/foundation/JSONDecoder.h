#pragma once

#include "platform/foundation/Coding.h"

#include <memory>
#include <string_view>

namespace foundation {

// Decodes a value from JSON text. Text that is not JSON throws DecodingError dataCorrupted
// before the value is asked; the value's own errors pass through unchanged.
class JSONDecoder {
 public:
  template <Decodable T>
  T decode(std::string_view json) const {
    Session session(json);
    return T::decode(session);
  }

 private:
  class Session final : public Decoder {
   public:
    explicit Session(std::string_view json);
    ~Session() override;

   protected:
    const KeyedDecodingStorage& keyedStorage() const override;

   private:
    class Record;
    std::unique_ptr<Record> record_;
  };
};

}  // namespace foundation
