/*
 * Opens libcurl at run time and fills a table of its functions, which callers reach through one
 * pointer computed on first use. The table is handed out only when every lookup and the global
 * initialisation have succeeded, so a caller needs to test just the pointer, not its entries.
 */
#include "platform/imageloader/CurlLibrary.h"

#include <string>

#include "platform/os/DynamicLibrary.h"
#include "platform/os/Logger.h"

namespace imageloader {
namespace {

constexpr os::Logger curlLog("imageloader");

const CurlLibrary* openCurl() {
  // Static, because the addresses in the table are valid only while the library stays loaded.
  static os::DynamicLibrary library("libcurl.so.4");
  static CurlLibrary curl;
  decltype(&curl_global_init) globalInit = nullptr;
  const bool complete =
      library.find("curl_global_init", globalInit) && library.find("curl_easy_init", curl.easy_init) &&
      library.find("curl_easy_setopt", curl.easy_setopt) && library.find("curl_easy_getinfo", curl.easy_getinfo) &&
      library.find("curl_easy_cleanup", curl.easy_cleanup) && library.find("curl_easy_strerror", curl.easy_strerror) &&
      library.find("curl_multi_init", curl.multi_init) && library.find("curl_multi_setopt", curl.multi_setopt) &&
      library.find("curl_multi_add_handle", curl.multi_add_handle) &&
      library.find("curl_multi_remove_handle", curl.multi_remove_handle) &&
      library.find("curl_multi_perform", curl.multi_perform) &&
      library.find("curl_multi_info_read", curl.multi_info_read) && library.find("curl_multi_poll", curl.multi_poll) &&
      library.find("curl_multi_wakeup", curl.multi_wakeup) && library.find("curl_multi_cleanup", curl.multi_cleanup);
  if (!complete) {
    curlLog.warning("no image will download: " + library.error());
    return nullptr;
  }
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    curlLog.warning("no image will download: libcurl did not initialise");
    return nullptr;
  }
  return &curl;
}

}  // namespace

const CurlLibrary* curlLibrary() {
  // The initialiser runs once even when threads race here, and a null result is kept as well: a
  // failed open is not tried again.
  static const CurlLibrary* const library = openCurl();
  return library;
}

}  // namespace imageloader
