#include "url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::url {
namespace {

TEST(UrlTest, NormalisesHttpUrlsAsBrowsersDo) {
  struct Case {
    const char* what;
    std::string input;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"scheme and host lower-cased, slash added", "HTTPS://ExAmple.COM", "https://example.com/"},
      {"blanks and controls around are dropped", " \t https://example.com/a \n", "https://example.com/a"},
      {"tabs and line breaks inside are dropped", "https://exa\tmple.com/a\nb", "https://example.com/ab"},
      {"default port dropped", "https://example.com:443/x", "https://example.com/x"},
      {"other port kept, leading zeros not", "http://example.com:0080/", "http://example.com/"},
      {"explicit port", "http://example.com:8080", "http://example.com:8080/"},
      {"empty port", "http://example.com:/", "http://example.com/"},
      {"backslashes and missing slashes", "https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"no slashes at all", "https:example.com", "https://example.com/"},
      {"dot segments", "http://a.example/b/./c/../d/%2e%2E/e", "http://a.example/b/e"},
      {"dot segment at the end", "http://a.example/b/..", "http://a.example/"},
      {"path, query and fragment encoded", "http://a.example/a b\"<>`{}?c d'#e f`", "http://a.example/a%20b%22%3C%3E%60%7B%7D?c%20d%27#e%20f%60"},
      {"percent signs kept", "http://a.example/%zz%41", "http://a.example/%zz%41"},
      {"empty query and fragment kept", "http://a.example/?#", "http://a.example/?#"},
      {"credentials", "https://us er:p@ss@example.com/", "https://us%20er:p%40ss@example.com/"},
      {"IPv4 in short and hexadecimal forms", "http://0x7f.1/", "http://127.0.0.1/"},
      {"IPv4 as one number", "http://3232235777/", "http://192.168.1.1/"},
      {"IPv6 compressed", "http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/"},
      {"IPv6 longest zero run", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"IPv6 with embedded IPv4", "http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"percent-encoded host", "http://%65xample.com/", "http://example.com/"},
      {"international domain", "https://Bücher.example/", "https://xn--bcher-kva.example/"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.what << ": " << url.error();
    EXPECT_EQ(url->href, c.href) << c.what;
  }
}

TEST(UrlTest, RecognisesOtherSchemesWithoutReadingThem) {
  for (const auto& [input, scheme] : std::vector<std::pair<std::string, std::string>>{
           {"mailto:a@example.com", "mailto"}, {"FILE:///etc/passwd", "file"}, {"javascript:alert(1)", "javascript"},
           {"x-custom+v1.2:anything", "x-custom+v1.2"}}) {
    const auto url = parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->scheme, scheme);
    EXPECT_EQ(url->href, "") << "only http and https are read further";
  }
}

TEST(UrlTest, DescribesWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.com", "relative URL without a base"},
      {"/path", "relative URL without a base"},
      {"1http://example.com", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/", "host missing after credentials"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[::g]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://example.com:8o/", "invalid port number"},
      {"http://example.com:65536/", "port number out of range"},
  };
  for (const auto& [input, error] : cases) {
    const auto url = parse(input);
    ASSERT_FALSE(url) << input << " gave " << url->href;
    EXPECT_EQ(url.error(), error) << input;
  }
}

}  // namespace
}  // namespace velto::url
