#include "runtime/gateway/endpoint.h"

#include <gtest/gtest.h>

namespace quern::gateway {
namespace {

TEST(Endpoint, LoopbackIsLocalhostOr127Slash8OrV6LoopbackWithoutUserInfo) {
  struct Case {
    std::string_view url;
    bool want;
  };
  for (auto c : {
           Case{"http://127.0.0.1:8080", true},
           Case{"https://127.255.0.9/v1", true},
           Case{"http://127.1:8080", true},
           Case{"http://2130706433/", true},  // numeric forms of 127.0.0.1
           Case{"http://localhost", true},
           Case{"http://LOCALHOST:11434/v1", true},
           Case{"http://[::1]:9000", true},
           Case{"http://[0:0:0:0:0:0:0:1]/", true},
           Case{"http://128.0.0.1", false},
           Case{"http://10.0.0.1", false},
           Case{"http://[::2]", false},
           Case{"http://localhost.example.com", false},
           Case{"http://127.0.0.1.nip.io", false},
           Case{"http://user@127.0.0.1", false},
           Case{"http://u:p@localhost:1", false},
           Case{"ftp://127.0.0.1", false},
           Case{"file:///tmp/sock", false},
           Case{"127.0.0.1:8080", false},
           Case{"", false},
           Case{"http://", false},
       }) {
    EXPECT_EQ(is_loopback_endpoint(c.url), c.want) << c.url;
  }
}

TEST(Endpoint, ApiUrlAddsTheVersionPrefixOnce) {
  struct Case {
    std::string_view endpoint, path;
    std::optional<std::string_view> want;
  };
  for (auto c : {
           Case{"https://api.example.com", "/messages", "https://api.example.com/v1/messages"},
           Case{"https://api.example.com/", "/messages", "https://api.example.com/v1/messages"},
           Case{"http://127.0.0.1:8080/v1", "/chat/completions", "http://127.0.0.1:8080/v1/chat/completions"},
           Case{"http://127.0.0.1:8080/v1/", "/chat/completions", "http://127.0.0.1:8080/v1/chat/completions"},
           Case{"http://host/proxy/openai", "/chat/completions", "http://host/proxy/openai/v1/chat/completions"},
           Case{"http://host/v10", "/messages", "http://host/v10/v1/messages"},
           Case{"https://host/base?api-version=2", "/chat/completions",
                "https://host/base/v1/chat/completions?api-version=2"},
           Case{"mailto:x@y", "/messages", std::nullopt},
       }) {
    EXPECT_EQ(api_url(c.endpoint, c.path), c.want) << c.endpoint;
  }
}

TEST(Endpoint, DisplayFormCarriesNoSecrets) {
  EXPECT_EQ(endpoint_for_display("https://user:hunter2@api.example.com:8443/v1?key=hunter2#frag"),
            "https://api.example.com:8443/v1");
  EXPECT_EQ(endpoint_for_display("http://127.0.0.1:8080"), "http://127.0.0.1:8080/");
  EXPECT_EQ(endpoint_for_display("no url at all"), "(an endpoint that is not a URL)");
}

}  // namespace
}  // namespace quern::gateway
