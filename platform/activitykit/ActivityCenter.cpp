/*
 * Carries Live Activity calls to the current device's activity store and turns its records back
 * into encoded activities. No activity is kept here: each call fetches the device anew, and the id
 * that request returns is the handle for find, update and end. Stale and dismissed are not flags
 * in a record but are worked out against the clock when it is read.
 */
#include "platform/activitykit/ActivityCenter.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/activitykit/ActivityAuthorizationError.h"
#include "simulator/device/Device.h"

namespace activitykit {
namespace {

// The generator is per thread, so concurrent requests need no lock.
std::string makeIdentifier() {
  // A random UUID in the phone's upper-case form.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::uint64_t high = random(), low = random();
  char text[37];
  // The literal 4 is the UUID version digit. Masking with 0x3fff and setting 0x8000 fixes the top
  // two bits of the fourth group to 10, so that group starts with 8, 9, A or B. The 36 characters
  // and the terminator fill text exactly.
  std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0x0fff),
                static_cast<unsigned>(((low >> 48) & 0x3fff) | 0x8000),
                static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return text;
}

dispatch::Clock::time_point now() { return dispatch::Clock::current()->now(); }

// An ended activity is never reported as stale, whatever its stale date. Both dates are inclusive:
// with dismissedAt at 16:00, an ended record reads as ended at 15:59 and as dismissed from 16:00
// on.
EncodedActivity encodedActivity(const device::ActivityRecord& record, dispatch::Clock::time_point at) {
  ActivityState state = ActivityState::active;
  if (!record.active)
    state = record.dismissedAt && *record.dismissedAt <= at ? ActivityState::dismissed : ActivityState::ended;
  else if (record.staleDate && *record.staleDate <= at)
    state = ActivityState::stale;
  return {record.id, record.attributes, {record.contentState, record.staleDate, record.relevanceScore}, state};
}

std::vector<EncodedActivity> encodedActivities(const std::vector<device::ActivityRecord>& records) {
  // One moment serves the whole list, so two records with the same stale date cannot come out in
  // different states.
  const auto at = now();
  std::vector<EncodedActivity> activities;
  activities.reserve(records.size());
  for (const auto& record : records) activities.push_back(encodedActivity(record, at));
  return activities;
}

}  // namespace

std::string typeName(const std::type_info& type) {
  int status = 0;
  // The demangled text is allocated with malloc, hence std::free as the deleter. If demangling
  // fails, the raw name from type_info is returned instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string ActivityCenter::request(const std::string& type, const std::string& attributes,
                                    const EncodedContent& content) {
  using Code = ActivityAuthorizationError::Code;
  auto device = device::Device::current();
  auto& settings = device->settings();
  // A refusal changes nothing but is one of the device's events.
  auto refuse = [&](Code code) {
    device->events().record("activity.refused", {{"reason", ActivityAuthorizationError::name(code)}});
    throw ActivityAuthorizationError(code);
  };
  // An injected failure is tested first, so it decides the reason even when Live Activities are
  // also switched off.
  if (auto injected = settings.injectedFailure(device::InjectedFailure::activityRequest))
    refuse(ActivityAuthorizationError::fromName(*injected));
  if (!settings.liveActivitiesEnabled()) refuse(Code::denied);
  // A state of exactly 4096 bytes still passes; 4097 is refused.
  if (content.state.size() > maximumContentSize) refuse(Code::attributesTooLarge);

  device::ActivityRecord record;
  record.id = makeIdentifier();
  record.type = type;
  record.attributes = attributes;
  record.contentState = content.state;
  record.staleDate = content.staleDate;
  record.relevanceScore = content.relevanceScore;
  record.requestedAt = record.updatedAt = now();
  if (!device->activities().insert(record, settings.maximumActivities()))
    throw ActivityAuthorizationError(Code::targetMaximumExceeded);
  return record.id;
}

std::vector<EncodedActivity> ActivityCenter::activities(const std::string& type) {
  return encodedActivities(device::Device::current()->activities().active(type));
}

std::optional<EncodedActivity> ActivityCenter::find(const std::string& id) {
  auto record = device::Device::current()->activities().find(id);
  if (!record) return std::nullopt;
  return encodedActivity(*record, now());
}

void ActivityCenter::update(const std::string& id, const EncodedContent& content) {
  if (content.state.size() > maximumContentSize) return;
  device::Device::current()->activities().updateContent(id, content.state, content.staleDate, content.relevanceScore,
                                                        now());
}

void ActivityCenter::end(const std::string& id, const std::optional<EncodedContent>& content,
                         const ActivityUIDismissalPolicy& policy) {
  std::optional<std::string> finalState;
  // An oversized final content is left out, but the activity still ends and keeps the content it
  // had.
  if (content && content->state.size() <= maximumContentSize) finalState = content->state;
  // The end and the dismissal date are computed from the same moment, so an immediate policy
  // yields a dismissal equal to the end.
  const auto at = now();
  device::Device::current()->activities().end(id, finalState, at, policy.dismissalDate(at));
}

}  // namespace activitykit
