#pragma once

#include "platform/foundation/Coding.h"

#include <memory>
#include <string>

namespace foundation {

// Encodes a value as compact JSON text; keys keep the order in which the value wrote them.
// Failures (a non-finite number, text that is not UTF-8, a value that wrote nothing) throw
// EncodingError, and a value's own exceptions pass through unchanged.
class JSONEncoder {
 public:
  template <Encodable T>
  std::string encode(const T& value) const {
    Session session;
    value.encode(session);
    return session.finish();
  }

 private:
  class Session final : public Encoder {
   public:
    Session();
    ~Session() override;
    std::string finish() const;

   protected:
    KeyedEncodingStorage& keyedStorage() override;

   private:
    class Record;
    std::unique_ptr<Record> record_;
  };
};

}  // namespace foundation
