#pragma once
// A shared library opened on first need instead of linked. Each library linked into the app is
// mapped and relocated at every start, with the libraries it pulls in; one used only by some runs
// (downloads, notification sounds, rarer image formats) is opened when a run first needs it. The
// library's headers still give the functions' types: `find` fills a pointer of that type.

#include <string>

namespace os {

class DynamicLibrary {
 public:
  // Opens `soname` ("libcurl.so.4") with its symbols kept out of the process's global namespace.
  // On failure the library is not open and error() says why.
  explicit DynamicLibrary(const char* soname);
  // Closes nothing: the functions found may be called until the process ends.
  ~DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  bool isOpen() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // Fills `function` with the library's symbol `name`; false (and error() says which) when the
  // library is not open or lacks it.
  template <typename Function>
  bool find(const char* name, Function& function) {
    function = reinterpret_cast<Function>(symbol(name));
    return function != nullptr;
  }

 private:
  void* symbol(const char* name);

  void* handle_ = nullptr;
  std::string soname_;
  std::string error_;
};

}  // namespace os
