// The stored content state's reader, as the widget reads whatever the app or a damaged device
// left: JSON of at most 4096 bytes to a ContentState. A longer text is refused before it is read;
// a state that decodes encodes within the limit again, and that encoding decodes to the same
// state and encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/foundation/JSONEncoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using State = liftwright::WorkoutWidgetExtensionAttributes::ContentState;
  const std::string_view stored(reinterpret_cast<const char*>(data), size);
  State state;
  try {
    state = State::decodeStored(stored);
  } catch (const foundation::DecodingError& error) {
    if (size > State::maximumEncodedSize && error.kind() != foundation::DecodingError::Kind::dataCorrupted)
      __builtin_trap();
    return 0;
  }
  if (size > State::maximumEncodedSize) __builtin_trap();

  // Any exception from here on is a finding: a decoded state always encodes.
  const foundation::JSONEncoder encoder;
  const auto encoded = encoder.encode(state);
  const auto again = State::decodeStored(encoded);
  if (!(again == state) || encoder.encode(again) != encoded) __builtin_trap();
  // Equal bytes, not only equivalent text: nothing is normalised on the way.
  if (again.workoutName != state.workoutName || again.currentReps != state.currentReps) __builtin_trap();
  return 0;
}
