#pragma once
// libcurl, opened by the first download. Linked, it and the ~25 libraries it pulls in (TLS,
// Kerberos, LDAP, SSH, ...) were mapped and relocated at every start of the app, which was half
// the work of a start that downloads nothing. The functions used are looked up once into this
// table; the headers serve only for the types. Private to platform/imageloader.

#include <curl/curl.h>

namespace imageloader {

struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_cleanup) multi_cleanup;
};

// The library, opened and initialised once per process; nullptr, after one warning, when it
// cannot be opened (then nothing downloads).
const CurlLibrary* curlLibrary();

}  // namespace imageloader
