/*
 * Wraps dlopen and dlsym and keeps the latest failure as text.
 */
#include "platform/os/DynamicLibrary.h"

#include <dlfcn.h>

namespace os {

DynamicLibrary::DynamicLibrary(const char* soname) : soname_(soname) {
  // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the opening,
  // not a later call.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : soname_ + " cannot be opened";
  }
}

void* DynamicLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  dlerror();
  void* found = dlsym(handle_, name);
  if (!found) error_ = soname_ + " lacks " + name;
  return found;
}

}  // namespace os
