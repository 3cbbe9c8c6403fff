#include "activity/WorkoutWidgetExtensionAttributes.h"

#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/UnicodeText.h"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace liftwright {
namespace {

using ContentState = WorkoutWidgetExtensionAttributes::ContentState;
using Key = ContentState::CodingKeys;

constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(ContentState::fields)>;

// Calls visit(field, key) for each row of ContentState::fields in order; a row's key is its
// position.
template <class Visit>
constexpr void forEachField(Visit&& visit) {
  std::size_t index = 0;
  std::apply([&](const auto&... field) { (visit(field, static_cast<Key>(index++)), ...); }, ContentState::fields);
}

// Whether test(field) holds for every row, asked in order up to the first that fails.
template <class Test>
bool allFields(Test&& test) {
  return std::apply([&](const auto&... field) { return (test(field) && ...); }, ContentState::fields);
}

constexpr std::array<std::string_view, kFieldCount> kKeyTexts = [] {
  std::array<std::string_view, kFieldCount> texts;
  forEachField([&](const auto& field, Key key) { texts[static_cast<std::size_t>(key)] = field.key; });
  return texts;
}();

// The name of an enumerator as the compiler spells it in a template's signature ("Key::isResting"
// in GCC's and Clang's __PRETTY_FUNCTION__), without its qualification; empty for a value that
// no enumerator names, which those compilers write as a cast: "(Key)7".
template <auto value>
constexpr std::string_view enumeratorName() {
  std::string_view signature = __PRETTY_FUNCTION__;
  const std::size_t start = signature.find("value = ") + std::string_view("value = ").size();
  signature = signature.substr(start, signature.find_first_of(";]", start) - start);
  if (signature.starts_with('(')) return {};
  return signature.substr(signature.rfind("::") + 2);
}

// Whether CodingKeys names the rows of the table one by one, and no more.
template <std::size_t... I>
constexpr bool keysNameTheRows(std::index_sequence<I...>) {
  return ((enumeratorName<static_cast<Key>(I)>() == kKeyTexts[I]) && ...) &&
         enumeratorName<static_cast<Key>(sizeof...(I))>().empty();
}
static_assert(keysNameTheRows(std::make_index_sequence<kFieldCount>{}), "CodingKeys and ContentState::fields differ");

// Text compares by canonical equivalence, as the platform's text does.
template <class T>
bool equalFieldValues(const T& lhs, const T& rhs) {
  if constexpr (std::is_same_v<T, std::string>)
    return foundation::canonicallyEquivalent(lhs, rhs);
  else
    return lhs == rhs;
}

}  // namespace

std::string_view stringValue(WorkoutWidgetExtensionAttributes::CodingKeys) {
  // The set has no members, so no key reaches here.
  return {};
}

std::optional<int> intValue(WorkoutWidgetExtensionAttributes::CodingKeys) { return std::nullopt; }

std::string_view stringValue(Key key) {
  const auto index = static_cast<std::size_t>(key);
  return index < kKeyTexts.size() ? kKeyTexts[index] : std::string_view();
}

std::optional<int> intValue(Key) { return std::nullopt; }

std::optional<Key> codingKeyFromString(std::string_view text) {
  for (std::size_t index = 0; index < kKeyTexts.size(); ++index)
    if (kKeyTexts[index] == text) return static_cast<Key>(index);
  return std::nullopt;
}

std::optional<Key> codingKeyFromInt(int) { return std::nullopt; }

void ContentState::encode(foundation::Encoder& encoder) const {
  auto container = encoder.container<CodingKeys>();
  forEachField([&](const auto& field, Key key) { container.encode(this->*field.member, key); });
}

ContentState ContentState::decode(foundation::Decoder& decoder) {
  const auto container = decoder.container<CodingKeys>();
  ContentState state;
  forEachField([&](const auto& field, Key key) {
    auto& member = state.*field.member;
    member = container.template decode<std::remove_reference_t<decltype(member)>>(key);
  });
  return state;
}

ContentState ContentState::decodeStored(std::string_view encoded) {
  if (encoded.size() > maximumEncodedSize)
    throw foundation::DecodingError::dataCorrupted({}, "the data is " + std::to_string(encoded.size()) +
                                                           " bytes, more than the " +
                                                           std::to_string(maximumEncodedSize) + " the phone keeps");
  return foundation::JSONDecoder().decode<ContentState>(encoded);
}

bool operator==(const ContentState& lhs, const ContentState& rhs) {
  return allFields([&](const auto& field) { return equalFieldValues(lhs.*field.member, rhs.*field.member); });
}

void ContentState::hash(foundation::Hasher& hasher) const {
  forEachField([&](const auto& field, Key) { hasher.combine(this->*field.member); });
}

void WorkoutWidgetExtensionAttributes::encode(foundation::Encoder& encoder) const {
  // An empty record, not no record: the platform stores "{}".
  encoder.container<CodingKeys>();
}

WorkoutWidgetExtensionAttributes WorkoutWidgetExtensionAttributes::decode(foundation::Decoder&) { return {}; }

void WorkoutWidgetExtensionAttributes::hash(foundation::Hasher&) const {}

}  // namespace liftwright
