#include "csa_common/HttpConnection.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "tests/support/HttpConnectionTest.h"

namespace csa_common {
namespace {

using platform_host::LogLevel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HttpUrl : public tests::HttpConnectionTest {};

/// A URL and its parts in one text: "SCHEME HOST PORT PATH".
struct UrlCase {
  std::string url;
  std::string parts;
};

TEST_F(HttpUrl, AcceptedParts) {
  const std::vector<UrlCase> cases{
      {"http://host/x", "http:// host 80 /x"},
      {"https://host", "https:// host 443 /"},
      {"https://host:8443/a/b", "https:// host 8443 /a/b"},
      {"https://host:8443", "https:// host 8443 /"},
      {"ftp://host:21/x", "ftp:// host 21 /x"},
      {"://host:21/x", ":// host 21 /x"},
      {"http://host:1/", "http:// host 1 /"},
      {"http://host:65535/", "http:// host 65535 /"},
      {"http://host:00080/", "http:// host 80 /"},
      {"http://host/a:b", "http:// host 80 /a:b"},
      {"http://host/?t=12:30", "http:// host 80 /?t=12:30"},
      {"http://host:81/http://other:82/", "http:// host 81 /http://other:82/"},
      {"http://host/?u=http://other", "http:// host 80 /?u=http://other"},
      {"x-http://host/", "x-http:// host 80 /"},
      {"http:///x", "http://  80 /x"},
      {"http://", "http://  80 /"},
      {"http://host//", "http:// host 80 //"},
      {"http://192.0.2.1:8080/", "http:// 192.0.2.1 8080 /"},
  };
  for (const UrlCase& one : cases) {
    ParsedUrl parsed;
    EXPECT_EQ(connection.UrlParser(one.url, parsed), 0U) << one.url;
    EXPECT_EQ(
        parsed.scheme + " " + parsed.host + " " + std::to_string(parsed.port) + " " + parsed.path,
        one.parts);
    EXPECT_EQ(HttpConnection::UrlParser(one.url), 0U) << one.url;
  }
  EXPECT_THAT(log.Lines(LogLevel::kWarning), IsEmpty());
}

TEST_F(HttpUrl, DefaultPortIsTold) {
  EXPECT_EQ(HttpConnection::UrlParser("http://host"), 0U);
  EXPECT_EQ(HttpConnection::UrlParser("https://host"), 0U);
  EXPECT_EQ(HttpConnection::UrlParser("https://host:443"), 0U);
  EXPECT_THAT(log.Lines(),
              ElementsAre("info: Received URL missing port number. Default HTTP port used: 80",
                          "info: Received URL missing port number. Default HTTPS port used: 443"));
}

TEST_F(HttpUrl, RefusedWithOneLine) {
  const std::string port = "Not able to parse port number: ";
  const std::vector<UrlCase> cases{
      {"", "URL prefix not found!"},
      {"host", "URL prefix not found!"},
      {"host:80/x", "URL prefix not found!"},
      {"http:/host", "URL prefix not found!"},
      {"http//host", "URL prefix not found!"},
      {"https://:80/x", "Domain not found!"},
      {"https://:", "Domain not found!"},
      {"ftp://host/x", "Port number not found!"},
      {"://host", "Port number not found!"},
      {"HTTP://host", "Port number not found!"},
      {"ftp://", "Port number not found!"},
      {"http://host:/x", port},
      {"http://host:", port},
      {"http://host:0/", port + "0"},
      {"http://host:65536/", port + "65536"},
      {"http://host:-1/", port + "-1"},
      {"http://host:+80/", port + "+80"},
      {"http://host: 80/", port + " 80"},
      {"http://host:80x/", port + "80x"},
      {"http://host:80 /", port + "80 "},
      {"http://host:x/", port + "x"},
      {"http://host:0x50/", port + "0x50"},
      {"http://host:65616/", port + "65616"},
      {"http://host:4294967376/", port + "4294967376"},
      {"http://host:99999999999999999999/", port + "99999999999999999999"},
      {"http://host:80:81/", port + "80:81"},
      {"http://user:word@host/", port + "word@host"},
      {"http://[::1]:80/", port + ":1]:80"},
  };
  for (const UrlCase& one : cases) {
    log.Clear();
    EXPECT_EQ(HttpConnection::UrlParser(one.url), kHttpBadUrl) << one.url;
    EXPECT_THAT(log.Lines(), ElementsAre("error: URL parsing failed! " + one.parts)) << one.url;
  }
}

}  // namespace
}  // namespace csa_common
