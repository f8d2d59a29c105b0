#pragma once
// The address check of the image redirect: which host a picture address names, read the way the
// web view's browser reads it, and the address the redirect sends it to.
#include <string>
#include <string_view>

namespace pos {

// The one outside image library whose pictures the till shows; the front end routes every picture
// address that starts with "https://" and this host through the redirect.
inline constexpr std::string_view kAllowedImageHost = "images.unsplash.com";

enum class ImageUrlVerdict {
  redirect,     // the host is the allowed host; `location` holds the address to send
  not_allowed,  // an absolute address with another host, or none
  invalid,      // not an absolute address
};

struct ImageUrlCheck {
  ImageUrlVerdict verdict = ImageUrlVerdict::invalid;
  std::string location;  // only for `redirect`: scheme and host lower-cased, no default port,
                         // every control character and space percent-encoded
};

// Reads `url` as the WHATWG URL Standard does where that decides the host (blanks and controls
// at the ends and tab/CR/LF anywhere are dropped; for http, https, ws, wss and ftp any run of "/"
// or "\" opens the authority, "\" ends it, the last "@" ends the user part, and the host is
// percent-decoded and lower-cased) and leaves the RFC 3986 grammar to Boost.URL. It is never
// looser than the standard: an address it cannot read as the standard would is never a redirect.
// A host holding any non-ASCII character after decoding is not the allowed host; nor is any host
// of another scheme (file, data, mailto, custom schemes).
ImageUrlCheck check_image_url(std::string_view url, std::string_view allowed_host = kAllowedImageHost);

}  // namespace pos
