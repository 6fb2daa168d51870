// The chat directory and one post over a large chat: 8 workspaces of 40 channels each (every
// tenth a voice channel, two categories per workspace, 30 people), each channel holding M
// messages posted through the applier as the chat app writes them. For each M it prints the
// median over several runs (`ms` wall clock, `cpu_ms` this thread's CPU time, steadier on a
// busy machine):
//   bench=chat-directory step=directory channels=320 messages=640000 resources=... ms=... cpu_ms=...
//     the agent's directory (its context included) as a step's planning builds it;
//   bench=chat-directory step=post index=kept channels=320 messages=640000 ms=... cpu_ms=...
//     one SendMessage (made by the directory's "post" encoder) applied with the replica's
//     MessageIndex kept from the previous post, as between the agent's own steps;
//   bench=chat-directory step=post index=none ... ms=... cpu_ms=...
//     the same post applied without an index: it reads every message id to know its own is new,
//     as the first post does, or one after another participant's changes arrived.
// Committing after each post is not counted. `bench-chat-directory RUNS M...` sets the number of
// runs (default 15; the unindexed post runs at most 5 times) and the messages per channel
// (default 0 and 2000).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/chat/src/action_json.h"
#include "apps/chat/src/apply.h"
#include "apps/chat/src/context.h"
#include "apps/chat/src/directory.h"
#include "apps/chat/src/doc.h"
#include "apps/chat/src/seed.h"
#include "bench/support/sample_text.h"
#include "bench/support/timing.h"
#include "runtime/util/allocator.h"

namespace {

using namespace quern;
using namespace quern::chat;

constexpr int kWorkspaces = 8;
constexpr int kChannelsPerWorkspace = 40;
constexpr int kPeople = 30;

Json description() {
  Json d = Json::object();
  Json spaces = Json::array(), cats = Json::array(), chans = Json::array(), users = Json::array();
  for (int w = 0; w < kWorkspaces; ++w) {
    const std::string ws = "w" + std::to_string(w);
    spaces.push_back({{"id", ws}, {"name", "Workspace " + std::to_string(w)}});
    for (int k = 0; k < 2; ++k)
      cats.push_back({{"id", ws + "k" + std::to_string(k)}, {"workspace", ws}, {"name", "Category"}});
    for (int c = 0; c < kChannelsPerWorkspace; ++c) {
      Json channel = {
          {"id", ws + "c" + std::to_string(c)}, {"workspace", ws}, {"name", "channel-" + std::to_string(c)}};
      if (c % 10 == 9) channel["kind"] = "voice";
      if (c % 3 != 0) channel["category"] = ws + "k" + std::to_string(c % 2);
      chans.push_back(std::move(channel));
    }
  }
  for (int p = 0; p < kPeople; ++p)
    users.push_back({{"id", "u" + std::to_string(p)}, {"name", "Person " + std::to_string(p)}, {"agent", p == 0}});
  d["workspaces"] = std::move(spaces);
  d["categories"] = std::move(cats);
  d["channels"] = std::move(chans);
  d["users"] = std::move(users);
  return d;
}

bool fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "bench-chat-directory: %s: %s\n", what, why.c_str());
  return false;
}

std::size_t count_resources(const actions::Resource& r) {
  std::size_t n = 1;
  for (const auto& c : r.children()) n += count_resources(c);
  return n;
}

struct Sample {
  double ms = 0, cpu = 0;
};

void print(const char* step, const char* extra, std::size_t channels, std::size_t messages,
           const std::vector<Sample>& samples, const std::string& more) {
  std::vector<double> ms, cpu;
  for (const Sample& s : samples) {
    ms.push_back(s.ms);
    cpu.push_back(s.cpu);
  }
  std::printf("bench=chat-directory step=%s%s channels=%zu messages=%zu%s ms=%.3f cpu_ms=%.3f\n", step, extra, channels,
              messages, more.c_str(), bench::median(ms), bench::median(cpu));
  std::fflush(stdout);
}

// A post as the directory's encoder makes it for the channel.
std::optional<ChatAction> make_post(const actions::Directory& dir, const std::string& channel, std::size_t i) {
  for (const auto& w : dir)
    for (const auto& r : w.children()) {
      if (r.id() != "chat.channel:" + channel) continue;
      auto encoded = r.find_action("post")->encoder()(bench::sample_sentence(i, 40) + " @Person 3");
      if (!encoded) return std::nullopt;
      auto action = action_from_json(encoded->payload);
      if (!action) return std::nullopt;
      return *action;
    }
  return std::nullopt;
}

bool run(int runs, std::size_t per_channel) {
  crdt::Document doc(crdt::ActorId(std::string_view("chat-app")));
  if (auto seeded = seed_from_json(doc, description()); !seeded) return fail("seed", seeded.error().to_string());
  doc.commit();
  MessageIndex build_index;
  std::size_t total = 0;
  for (const Channel& c : channels(doc)) {
    for (std::size_t i = 0; i < per_channel; ++i) {
      SendMessage m{c.id,
                    "m_" + c.id + "_" + std::to_string(i),
                    "u" + std::to_string(i % kPeople),
                    1'700'000'000 + static_cast<std::int64_t>(i),
                    bench::sample_sentence(i, 24),
                    std::nullopt,
                    std::nullopt,
                    {},
                    std::nullopt};
      if (apply_chat_action(m, doc, build_index) != actions::Applied::Changed) return fail("post", m.id);
      ++total;
    }
    doc.commit();
  }
  const std::size_t channel_count = channels(doc).size();
  doc.set_actor(crdt::ActorId(std::string_view("agent")));

  std::vector<Sample> samples;
  std::size_t resources = 0;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = bench::WallClock::now();
    const double c0 = bench::thread_cpu_ms();
    const auto context = agent_context(doc);
    const actions::Directory dir = directory(doc, *context);
    samples.push_back({bench::ms_since(t0), bench::thread_cpu_ms() - c0});
    resources = 0;
    for (const auto& root : dir) resources += count_resources(root);
  }
  print("directory", "", channel_count, total, samples, " resources=" + std::to_string(resources));

  const actions::Directory dir = directory(doc, *agent_context(doc));
  const std::string target = "w0c0";
  MessageIndex index;
  const auto apply_timed = [&](bool indexed, std::size_t i, std::vector<Sample>& out) {
    auto post = make_post(dir, target, i);
    if (!post) return fail("encode", "the post action did not encode");
    const auto t0 = bench::WallClock::now();
    const double c0 = bench::thread_cpu_ms();
    const auto applied = indexed ? apply_chat_action(*post, doc, index) : apply_chat_action(*post, doc);
    out.push_back({bench::ms_since(t0), bench::thread_cpu_ms() - c0});
    if (applied != actions::Applied::Changed) return fail("post", "the post was not applied");
    doc.commit();
    return true;
  };

  std::vector<Sample> warm;
  if (!apply_timed(true, 0, warm)) return false;  // fills the index
  samples.clear();
  for (int r = 0; r < runs; ++r)
    if (!apply_timed(true, static_cast<std::size_t>(r) + 1, samples)) return false;
  print("post", " index=kept", channel_count, total, samples, "");

  samples.clear();
  for (int r = 0; r < std::min(runs, 5); ++r)
    if (!apply_timed(false, static_cast<std::size_t>(r) + 100, samples)) return false;
  print("post", " index=none", channel_count, total, samples, "");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  quern::tune_allocator();  // the allocator settings the agent runs with
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::max(0, std::atoi(argv[i]))));
  if (sizes.empty()) sizes = {0, 2000};
  for (std::size_t per_channel : sizes)
    if (!run(runs, per_channel)) return 1;
  return 0;
}
