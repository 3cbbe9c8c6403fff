/*
 * Keeps one process-wide list of native module classes and words argument kinds for messages.
 * add() appends a class unless its published name is taken, and classes() returns pointers to the
 * stored entries in the order they were added. Both take the same mutex, but the pointers are used
 * after it is released. They stay good because entries are only appended here, never removed or
 * moved.
 */
#include "platform/scripthost/ModuleRegistry.h"

#include <deque>
#include <mutex>

#include "platform/os/Logger.h"

namespace scripthost {
namespace {

struct Registry {
  // Guards the list itself, not the entries behind the pointers that classes() has given out, so a
  // stored entry must not be changed after it is added.
  std::mutex mutex;
  // A deque, because push_back leaves references to existing elements valid. A vector would move
  // its elements when it grows, and pointers from an earlier classes() call would dangle.
  std::deque<ModuleClass> classes;
};

// Built on first use, so add() also works from a static initialiser in another source file,
// whatever order those run in. The language makes the first call thread-safe.
Registry& registry() {
  // Never destroyed: queued method calls point into it until the process ends.
  static auto* instance = new Registry();
  return *instance;
}

}  // namespace

// The results view string literals, so a caller may keep them for as long as the process runs.
std::string_view describe(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::text: return "a string";
    case ArgumentKind::number: return "a number";
    case ArgumentKind::boolean: return "a boolean";
    case ArgumentKind::array: return "an array";
    case ArgumentKind::object: return "an object";
  }
  // Reached only by a value outside the cases above. With no default label, the compiler can still
  // warn when a new enumerator has no case.
  return "a value";
}

bool ModuleRegistry::add(ModuleClass moduleClass) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The search and the append share one lock, so two threads adding the same name cannot both find
  // it free: the first one in wins.
  for (const ModuleClass& existing : r.classes)
    if (existing.publishedName() == moduleClass.publishedName()) {
      // The mutex is still held here and std::mutex is not recursive, so nothing called while
      // logging may come back to the registry.
      os::Logger("scripthost").warning("A module named " + moduleClass.publishedName() + " is already registered (by " +
                      existing.className + "); " + moduleClass.className + " is ignored.");
      return false;
    }
  r.classes.push_back(std::move(moduleClass));
  return true;
}

// The vector is a snapshot: a class added later is missing from it, though the pointers it holds
// remain valid.
std::vector<const ModuleClass*> ModuleRegistry::classes() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<const ModuleClass*> result;
  for (const ModuleClass& moduleClass : r.classes) result.push_back(&moduleClass);
  return result;
}

}  // namespace scripthost
