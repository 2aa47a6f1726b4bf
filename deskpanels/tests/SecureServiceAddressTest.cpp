// Which service addresses may carry the service token.
#include <gtest/gtest.h>

#include "conversion/SecureServiceAddress.h"

TEST(SecureServiceAddress, HttpsOrAPlainLoopbackHostOnly) {
  struct Case {
    const char* url;
    bool secure;
  };
  const Case cases[] = {
      {"https://coordinates.example.com/api/third/coordinate/convert", true},
      {"https://192.0.2.7:8443/x", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.45.6.7/x", true},
      {"http://localhost:1/x", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:9/x", true},
      {"http://coordinates.example.com/x", false},
      {"http://192.0.2.7/x", false},
      {"http://0.0.0.0/x", false},
      {"http://128.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"/api/third/coordinate/convert", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSecureServiceAddress(QUrl(QString::fromLatin1(c.url))), c.secure) << c.url;
}
