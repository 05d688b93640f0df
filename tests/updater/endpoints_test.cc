// Where the update commands look for releases and which key they use: the stored endpoint text, the
// environment and the plug-in settings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"
#include "updater/endpoints.h"
#include "updater/updater_state.h"
#include "updater_fixtures.h"

namespace velto::updater {
namespace {

using testing::make_bytes;
using testing::read_file;

// A release or package found through the old endpoints must not outlive them, so storing a list
// also drops both and changes the generation number, by which a caller can tell that the endpoints
// were replaced.
TEST(UpdaterStateTest, SetUpdaterEndpointsStoresTheListAndDropsReleaseAndPackage) {
  UpdaterState state({});
  const auto generation = state.endpoints_generation();
  // Both address and signature are given, since a release lacking either would read back as none
  // anyway and prove nothing about the drop.
  state.set_pending_release({"1.0.0", std::nullopt, "u", "s"});
  state.set_downloaded_package("1.0.0", "u", make_bytes("x"));
  set_updater_endpoints(state, " https://a/x ; https://b/y ");
  EXPECT_EQ(state.stored_endpoints(), (std::vector<std::string>{"https://a/x", "https://b/y"}));
  EXPECT_FALSE(state.pending_release());
  EXPECT_FALSE(state.downloaded_package());
  EXPECT_NE(state.endpoints_generation(), generation);
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("  "),
                                                 std::optional<std::string>("[\" \", \"\"]")}) {
    // A real list is stored first, so that each round shows the list being cleared and not merely
    // staying absent. No text, blanks and an array of blanks all count as no list.
    set_updater_endpoints(state, "https://a/x");
    set_updater_endpoints(state, none);
    EXPECT_FALSE(state.stored_endpoints()) << none.value_or("null");
  }
}

TEST(EndpointListTest, ParsesArraysAndSeparatedLists) {
  struct Case {
    std::string text;
    std::vector<std::string> list;
  };
  // Text counts as an array only if the whole of it is a JSON array of strings. The number 2 or a
  // trailing x breaks that, and the text is then split at semicolons and commas, with brackets and
  // quotes left in the pieces. Blank pieces go, while order and duplicates stay.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\u3000 ", {}},
      {"[\"https://a/1\", \" https://b/2 \"]  ", {"https://a/1", "https://b/2"}},
      {"[\" \", \"\"]", {}},
      {"[\"https://a/1\", 2]", {"[\"https://a/1\"", "2]"}},
      {"[\"https://a/1\"] x", {"[\"https://a/1\"] x"}},
      {"https://a/1;, ;https://b/2 ,,https://a/1", {"https://a/1", "https://b/2", "https://a/1"}},
      {"  https://only/one  ", {"https://only/one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_endpoint_list(c.text), c.list) << c.text;
}

TEST(EndpointListTest, UrlsMustAllBeAbsolute) {
  EXPECT_EQ(parse_endpoint_urls({}).error(), error(kNoEndpoint));
  // Three good addresses do not make up for one bad one: the list fails as a whole instead of
  // shrinking to its usable part.
  EXPECT_EQ(parse_endpoint_urls({"https://a/1", "https://b/2", "https://c/3", "relative/path"}).error(),
            error(kCheckFailed));
  // This entry is what parse_endpoint_list leaves of a broken array, so such a mistake surfaces
  // here as a failed check.
  EXPECT_EQ(parse_endpoint_urls({"[\"https://a/1\""}).error(), error(kCheckFailed));
  EXPECT_EQ(parse_endpoint_urls({"https://a.example/latest.json", "http://127.0.0.1:9/x"}).value().size(), 2u);
}

// Addresses are judged as browsers judge them: what the URL rules repair or accept is an endpoint,
// in its normalised form; what they refuse fails the whole list.
TEST(EndpointListTest, AddressesAreReadByTheUrlRules) {
  struct Case {
    const char* entry;
    std::optional<std::string> url;  // none: UPDATER_CHECK_FAILED
  };
  // A space is escaped in a path but refused in a host. The default port 443 is dropped, and 99999
  // is beyond the largest port, 65535.
  const Case cases[] = {
      {"https:example.com/latest.json", "https://example.com/latest.json"},
      {"https://example.com/a b/latest.json", "https://example.com/a%20b/latest.json"},
      {"mailto:x", "mailto:x"},
      {" HTTPS://Example.COM:443/latest.json ", "https://example.com/latest.json"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
      {"//example.com/latest.json", std::nullopt},
      {"https://example.com:99999/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto urls = parse_endpoint_urls({c.entry});
    if (c.url) {
      // Stops the test here on a refused address, because the next line reads the first entry.
      ASSERT_TRUE(urls) << c.entry;
      EXPECT_EQ(urls->front(), *c.url) << c.entry;
    } else {
      EXPECT_EQ(urls.error(), error(kCheckFailed)) << c.entry;
    }
  }
}

TEST(EndpointResolveTest, EnvironmentWinsWhenItYieldsAnEntry) {
  velto::testing::TempDir dir;
  UpdaterSettings settings;
  // The number 7 and the blank are passed over without spoiling the valid address beside them, and
  // the key is trimmed.
  settings.plugin = {{"endpoints", {"https://settings/latest.json", 7, " "}}, {"pubkey", " KEY "}};
  settings.log_dir = dir.path();
  UpdaterState state(settings);
  ::unsetenv("UPDATER_ENDPOINTS");
  ::unsetenv("UPDATER_PUBKEY");
  EXPECT_EQ(resolve_endpoints(state).value(), std::vector<std::string>{"https://settings/latest.json"});
  EXPECT_EQ(resolve_pubkey(state), "KEY");
  ::setenv("UPDATER_ENDPOINTS", " ;, ", 1);
  // The variable is set but holds only separators, so it yields no entry and the settings still
  // decide.
  EXPECT_EQ(resolve_endpoints(state).value(), std::vector<std::string>{"https://settings/latest.json"});
  ::setenv("UPDATER_ENDPOINTS", "https://env/latest.json", 1);
  // The same state now gives another answer, so the environment is read at each call and not once
  // when the state is built.
  EXPECT_EQ(resolve_endpoints(state).value(), std::vector<std::string>{"https://env/latest.json"});
  ::setenv("UPDATER_PUBKEY", "   ", 1);
  EXPECT_EQ(resolve_pubkey(state), "KEY");
  EXPECT_EQ(read_file(dir / "updater.log"), "");
  ::setenv("UPDATER_PUBKEY", " ENVKEY ", 1);
  EXPECT_EQ(resolve_pubkey(state), "ENVKEY");
  EXPECT_EQ(read_file(dir / "updater.log"), "") << "resolving writes no line";
  ::unsetenv("UPDATER_ENDPOINTS");
  ::unsetenv("UPDATER_PUBKEY");

  UpdaterSettings text;
  text.plugin = {{"endpoints", "https://a/1; https://b/2"}};
  UpdaterState text_setting(text);
  EXPECT_EQ(resolve_endpoints(text_setting).value().size(), 2u);
  UpdaterSettings wrong_types;
  // Values of the wrong type count as absent: the endpoints give the "none configured" error and
  // the key is simply missing.
  wrong_types.plugin = {{"endpoints", 5}, {"pubkey", 3}};
  UpdaterState none(wrong_types);
  EXPECT_EQ(resolve_endpoints(none).error(), error(kNoEndpoint));
  EXPECT_FALSE(resolve_pubkey(none));
}

}  // namespace
}  // namespace velto::updater
