/*
 * Tests how the agent decides who picks actions: a model from the provider configuration, or the
 * keyword vocabulary. decision_mode_for combines an optional ProviderConfig with the
 * SessionSettings, and log_decision_mode writes one info line that names the chooser, liveness,
 * model and timeout. choose_decision_mode does the same at start-up from the file named by
 * QUERN_PROVIDERS, and it degrades to no model when that file is malformed or absent.
 */
#include "apps/agent/src/planning/model/decision_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "runtime/util/log.h"
#include "testing/temp_dir.h"

namespace quern::agent {
namespace {

// A failed parse fails the enclosing test but still returns a default config, so the case table
// can be built and the other cases still run.
gateway::ProviderConfig parse(const std::string& text) {
  auto parsed = gateway::ProviderConfig::parse(text);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  return parsed ? *parsed : gateway::ProviderConfig{};
}

// The 9000 ms default is what the start-up test later expects to find as the selection's deadline.
SessionSettings settings(bool live, std::uint64_t timeout_ms = 9000) {
  SessionSettings s;
  s.live = live;
  s.model_timeout = duration_from_millis(timeout_ms);
  return s;
}

// One profile whose selected model "m" is also listed among its models, with action discovery on;
// this is the configuration that yields a live model.
const char* kLocal =
    "[profiles.local]\nkind = \"openai\"\nendpoint = \"http://127.0.0.1:8080\"\nselected_model = \"m\"\n"
    "action_discovery = true\n[[profiles.local.models]]\nid = \"m\"\n";

TEST(DecisionMode, TheLineSaysWhetherAModelChoosesAndWhich) {
  struct Case {
    const char* what;
    std::optional<gateway::ProviderConfig> config;
    bool live;
    std::string line;
  };
  // In every expected line timeout_ms is the session's 1500, never a profile value. The line
  // reports live=false whenever no model chooses, keeps the configured name even when that name is
  // unlisted ("x"), and drops model= only when there is no configuration.
  const Case cases[] = {
      {"a loopback model", parse(kLocal), true,
       "a model chooses from the app's exported actions live=true model=\"m\" timeout_ms=1500"},
      {"switched off", parse(kLocal), false,
       "no model available; the keyword vocabulary chooses live=false model=\"m\" timeout_ms=1500"},
      {"an unlisted model",
       parse("[profiles.a]\nkind = \"openai\"\nendpoint = \"http://127.0.0.1:1\"\nselected_model = \"x\"\n"
             "[[profiles.a.models]]\nid = \"m\"\n"),
       true, "no model available; the keyword vocabulary chooses live=false model=\"x\" timeout_ms=1500"},
      {"no configuration", std::nullopt, true,
       "no model available; the keyword vocabulary chooses live=false timeout_ms=1500"},
  };
  for (const Case& c : cases) {
    const SessionSettings s = settings(c.live, 1500);
    const DecisionMode mode = decision_mode_for(c.config, s);
    // The capture opens after decision_mode_for returns, so only what log_decision_mode writes is
    // searched.
    log::Capture capture("info");
    log_decision_mode(mode, s);
    EXPECT_TRUE(capture.contains(c.line)) << c.what << ":\n" << capture.text();
    // A selection exists only when a configuration is present and its selected model is listed;
    // "switched off" still has one, because liveness is kept apart from the selection.
    EXPECT_EQ(mode.selection.has_value(), std::string(c.what) != "an unlisted model" && c.config.has_value()) << c.what;
  }
}

TEST(DecisionMode, StartUpReadsTheFileTheEnvironmentNames) {
  test::TempDir dir;
  const std::string path = dir.file("providers.toml");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << kLocal;
  ::setenv("QUERN_PROVIDERS", path.c_str(), 1);
  const DecisionMode mode = choose_decision_mode(settings(true));
  EXPECT_TRUE(mode.live);
  EXPECT_EQ(mode.model, "m");
  ASSERT_TRUE(mode.selection);
  EXPECT_EQ(mode.selection->deadline, millis(9000));

  // Opening the file again truncates it, so the profile is replaced by one unparsable line; the
  // warning must carry its location, line=1.
  std::ofstream(path) << "active_profile = \n";
  log::Capture capture("warn");
  const DecisionMode malformed = choose_decision_mode(settings(true));
  EXPECT_FALSE(malformed.live);
  EXPECT_FALSE(malformed.model);
  EXPECT_TRUE(capture.contains("line=1")) << capture.text();

  ::setenv("QUERN_PROVIDERS", dir.file("missing.toml").c_str(), 1);
  // A path that names no file gives no configuration at all, not an error.
  EXPECT_FALSE(choose_decision_mode(settings(true)).config);
  ::unsetenv("QUERN_PROVIDERS");
}

}  // namespace
}  // namespace quern::agent
