/*
 * Turns each argument kind into an English phrase with its article, and a value outside the enum
 * into "a value".
 */
#include "platform/scripthost/ModuleClass.h"

namespace scripthost {

std::string_view describe(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::text: return "a string";
    case ArgumentKind::number: return "a number";
    case ArgumentKind::boolean: return "a boolean";
    case ArgumentKind::array: return "an array";
    case ArgumentKind::object: return "an object";
  }
  return "a value";
}

}  // namespace scripthost
