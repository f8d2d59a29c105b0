#include "core/api_runtime/auth_settings/image_redirect_url.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

using enum ImageUrlVerdict;

struct Case {
  std::string url;
  ImageUrlVerdict verdict;
  std::string location = {};
};

void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ImageUrlCheck check = check_image_url(c.url);
    EXPECT_EQ(check.verdict, c.verdict) << c.url;
    if (c.verdict == redirect) {
      EXPECT_EQ(check.location, c.location) << c.url;
    }
  }
}

TEST(ImageRedirectUrl, RedirectsTheAllowedHostInItsSerialisedForm) {
  check_all({
      {"https://images.unsplash.com/photo-1?w=800&q=80", redirect,
       "https://images.unsplash.com/photo-1?w=800&q=80"},
      {"https://IMAGES.UNSPLASH.COM/a.jpg", redirect, "https://images.unsplash.com/a.jpg"},
      {"HTTPS://images.Unsplash.com", redirect, "https://images.unsplash.com/"},
      {"http://images.unsplash.com/a.jpg", redirect, "http://images.unsplash.com/a.jpg"},
      {"ws://images.unsplash.com/a", redirect, "ws://images.unsplash.com/a"},
      // Ports: a default one is dropped, another kept as a number.
      {"https://images.unsplash.com:8443/a.jpg", redirect, "https://images.unsplash.com:8443/a.jpg"},
      {"https://images.unsplash.com:443/a.jpg", redirect, "https://images.unsplash.com/a.jpg"},
      {"https://images.unsplash.com:0443/a", redirect, "https://images.unsplash.com/a"},
      {"https://images.unsplash.com:08443/a", redirect, "https://images.unsplash.com:8443/a"},
      {"http://images.unsplash.com:80/a", redirect, "http://images.unsplash.com/a"},
      {"http://images.unsplash.com:443/a", redirect, "http://images.unsplash.com:443/a"},
      {"ftp://images.unsplash.com:21/a", redirect, "ftp://images.unsplash.com/a"},
      {"https://images.unsplash.com:/a", redirect, "https://images.unsplash.com/a"},
      // The host is percent-decoded and lower-cased.
      {"https://%69mages.unsplash.com/a.jpg", redirect, "https://images.unsplash.com/a.jpg"},
      {"https://IMAGES%2Eunsplash%2ecom/x", redirect, "https://images.unsplash.com/x"},
  });
}

TEST(ImageRedirectUrl, ReadsAddressesAsABrowserDoes) {
  check_all({
      // Blanks and controls at the ends, and tab, CR and LF anywhere, are dropped.
      {" \x01https://images.unsplash.com/a\x1f ", redirect, "https://images.unsplash.com/a"},
      {"https://images.unsplash.com/a\r\n.jpg", redirect, "https://images.unsplash.com/a.jpg"},
      {"https://images.\tunsplash.com/a", redirect, "https://images.unsplash.com/a"},
      // Any run of slashes and backslashes opens the authority; a backslash is a slash in the path.
      {"https:images.unsplash.com/a", redirect, "https://images.unsplash.com/a"},
      {"https:\\\\images.unsplash.com\\a\\b", redirect, "https://images.unsplash.com/a/b"},
      {"https:////images.unsplash.com/a", redirect, "https://images.unsplash.com/a"},
      // User and password are kept, encoded; every "@" but the last belongs to them.
      {"https://user:pa:ss@images.unsplash.com/", redirect, "https://user:pa%3Ass@images.unsplash.com/"},
      {"https://a@b@images.unsplash.com/", redirect, "https://a%40b@images.unsplash.com/"},
      {"https://@images.unsplash.com/x", redirect, "https://images.unsplash.com/x"},
      // Dot segments are resolved, "%2e" counting as a dot.
      {"https://images.unsplash.com/a/../b/./c", redirect, "https://images.unsplash.com/b/c"},
      {"https://images.unsplash.com/a/%2e%2E/x/.", redirect, "https://images.unsplash.com/x/"},
      // Escapes stay as sent; what RFC 3986 refuses is encoded, controls included.
      {"https://images.unsplash.com/a%0D%0A.jpg", redirect, "https://images.unsplash.com/a%0D%0A.jpg"},
      {"https://images.unsplash.com/a b\x7f|.jpg", redirect,
       "https://images.unsplash.com/a%20b%7F%7C.jpg"},
      {"https://images.unsplash.com/caf\xc3\xa9.jpg", redirect,
       "https://images.unsplash.com/caf%C3%A9.jpg"},
      {"https://images.unsplash.com/a%zz", redirect, "https://images.unsplash.com/a%25zz"},
      {"https://images.unsplash.com?q=a b'\\#frag ment", redirect,
       "https://images.unsplash.com/?q=a%20b%27%5C#frag%20ment"},
  });
}

TEST(ImageRedirectUrl, AnyOtherHostIsNotAllowed) {
  check_all({
      {"https://cdn.images.unsplash.com/a.jpg", not_allowed},
      {"https://images.unsplash.com.evil.test/a.jpg", not_allowed},
      {"https://images.unsplash.com./a.jpg", not_allowed},
      {"https://images.unsplash.com@evil.test/", not_allowed},
      {"https://evil.test\\@images.unsplash.com/", not_allowed},
      {"https://evil.test#@images.unsplash.com/", not_allowed},
      {"https://evil.test?@images.unsplash.com/", not_allowed},
      {"https:///images.unsplash.com.evil.test", not_allowed},
      {"https://127.0.0.1/a.jpg", not_allowed},
      {"https://[::1]/a.jpg", not_allowed},
      // Non-ASCII hosts would need IDNA to compare; none is the allowed host.
      {"https://\xef\xbd\x89mages.unsplash.com/a", not_allowed},
      {"https://images.unsplash.com%C2%AD/a", not_allowed},
      // Other schemes never redirect, whatever host they name.
      {"data:image/png;base64,AAAA", not_allowed},
      {"mailto:someone@images.unsplash.com", not_allowed},
      {"javascript://images.unsplash.com/%0aalert(1)", not_allowed},
      {"file://images.unsplash.com/a.jpg", not_allowed},
      {"file:///C:/a.jpg", not_allowed},
      {"foo://images.unsplash.com/a.jpg", not_allowed},
  });
}

TEST(ImageRedirectUrl, WhatNoBrowserReadsIsInvalid) {
  check_all({
      {"", invalid},
      {"http://[", invalid},
      {"https://[::1/a", invalid},
      {"https://[::1]x/a", invalid},
      {"https://[not-ip]/a", invalid},
      {"images.unsplash.com/a.jpg", invalid},
      {"//images.unsplash.com/a.jpg", invalid},
      {"/a.jpg", invalid},
      {"1https://images.unsplash.com/", invalid},
      {"https://", invalid},
      {"https://user@/a", invalid},
      {"https://:443/a", invalid},
      {"https://images.unsplash.com:65536/a", invalid},
      {"https://images.unsplash.com:12a/a", invalid},
      {"https://ima ges.unsplash.com/a", invalid},
      {"https://images%00.unsplash.com/a", invalid},
      {"https://images%2Funsplash.com/a", invalid},
      {"https://a%zz/a", invalid},
      {"https://exa<mple.com/a", invalid},
      {"foo://[", invalid},
      {"foo://a b/", invalid},
      {"file://a@b/x", invalid},
  });
}

}  // namespace
}  // namespace pos
