// The verified local image-analysis model: every condition of the configuration that makes a
// model one, each broken on its own.
#include "runtime/gateway/local_image_model.h"

#include <gtest/gtest.h>

#include <string>

namespace quern::gateway {
namespace {

// A profile that qualifies, with its parts replaceable.
struct Parts {
  std::string active = "active_profile = \"local\"\n";
  std::string endpoint = "http://127.0.0.1:8080/v1";
  std::string switches = "{ enabled = true, verified = true, share_results = true }";
  std::string selected = "vision-7b";
  std::string revision = "\"0123456789abcdef0123456789abcdef01234567\"";
  std::string flags = "[\"image-analysis\"]";

  std::string toml() const {
    return active + "[profiles.local]\nkind = \"openai\"\nendpoint = \"" + endpoint + "\"\nselected_model = \"" +
           selected + "\"\nlocal_image_analysis = " + switches +
           "\n[[profiles.local.models]]\nid = \"vision-7b\"\nlabel = \" Vision 7B \"\nrevision = " + revision +
           "\nflags = " + flags + "\n[profiles.other]\nkind = \"anthropic\"\n";
  }
};

std::optional<LocalImageModel> model_of(const Parts& parts) {
  auto config = ProviderConfig::parse(parts.toml());
  EXPECT_TRUE(config) << (config ? "" : config.error().to_string());
  return config ? local_image_model(*config) : std::nullopt;
}

TEST(LocalImageModel, AQualifyingProfileDescribesItsModel) {
  EXPECT_EQ(model_of(Parts{}),
            (LocalImageModel{"local", "vision-7b", "Vision 7B", "0123456789abcdef0123456789abcdef01234567"}));
  Parts padded;
  padded.revision = "\"  " + std::string(64, 'A') + " \"";
  ASSERT_TRUE(model_of(padded));
  EXPECT_EQ(model_of(padded)->revision, std::string(64, 'A')) << "a 64-digit upper-case revision, trimmed";
}

TEST(LocalImageModel, EachConditionBrokenAloneLeavesNoModel) {
  struct Case {
    std::string_view why;
    Parts parts;
  };
  std::vector<Case> cases;
  const auto with = [&](std::string_view why, auto change) {
    Parts p;
    change(p);
    cases.push_back({why, p});
  };
  with("no active profile among two", [](Parts& p) { p.active = ""; });
  with("the active profile is another", [](Parts& p) { p.active = "active_profile = \"other\"\n"; });
  with("not enabled", [](Parts& p) { p.switches = "{ verified = true, share_results = true }"; });
  with("not verified", [](Parts& p) { p.switches = "{ enabled = true, share_results = true }"; });
  with("results not shared", [](Parts& p) { p.switches = "{ enabled = true, verified = true }"; });
  with("a remote endpoint", [](Parts& p) { p.endpoint = "https://vision.example.com"; });
  with("a loopback host with a user name", [](Parts& p) { p.endpoint = "http://ada@127.0.0.1:8080"; });
  with("a selected model that is not listed", [](Parts& p) { p.selected = "vision-13b"; });
  with("no revision", [](Parts& p) { p.revision = "\"\""; });
  with("a 39-digit revision", [](Parts& p) { p.revision = "\"" + std::string(39, 'a') + "\""; });
  with("a 41-digit revision", [](Parts& p) { p.revision = "\"" + std::string(41, 'a') + "\""; });
  with("a revision that is not hex", [](Parts& p) { p.revision = "\"" + std::string(40, 'g') + "\""; });
  with("no image-analysis flag", [](Parts& p) { p.flags = "[\"tools\"]"; });
  for (const Case& c : cases) EXPECT_EQ(model_of(c.parts), std::nullopt) << c.why;
}

TEST(LocalImageModel, LoopbackHostsThatQualify) {
  for (std::string_view endpoint : {"http://localhost:11434", "https://127.8.9.10/v1", "http://[::1]:8080"}) {
    Parts p;
    p.endpoint = endpoint;
    EXPECT_TRUE(model_of(p)) << endpoint;
  }
}

}  // namespace
}  // namespace quern::gateway
