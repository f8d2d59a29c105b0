#pragma once
// Header lines of one libcurl request, and the check that keeps control characters out of them.
#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace pos {

struct CurlHeaderList {
  curl_slist* list = nullptr;
  CurlHeaderList() = default;
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;
  ~CurlHeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

inline bool has_control_byte(const std::string& value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace pos
