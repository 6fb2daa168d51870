// quern-room: the local room broker and its companions.
//   quern-room serve  --socket PATH [--socket-mode OCTAL]  the broker
//   quern-room launch --socket PATH -- PROGRAM ARGS...    run an agent with an inherited connection
//   quern-room peer   --socket PATH --room UUID ...       a scripted participant
//   quern-room task   --socket PATH --room UUID --agent NAME --title TEXT ...
//                                                         mint a task and follow its reports
//   quern-room app word-processor --socket PATH --room UUID --markdown FILE ...
//                                                         a word processor holding a real document
//   quern-room view   --socket PATH --room UUID --http 127.0.0.1:PORT
//                                                         a live view of the room in a browser
//   quern-room app chat --socket PATH --room UUID --seed FILE ...
//                                                         a chat app holding a real chat document
//   quern-room app photos --socket PATH --room UUID --import FILE ...
//                                                         a photo editor holding a real photos document
// Usage errors exit 2; failures print "Error: " and the chain and exit 1.
#include <malloc.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "runtime/util/allocator.h"
#include "runtime/util/log.h"
#include "runtime/util/uuid.h"
#include "tools/room/broker/broker.h"
#include "tools/room/broker/launcher.h"
#include "tools/room/participants/chat_app.h"
#include "tools/room/participants/peer.h"
#include "tools/room/participants/task.h"
#include "tools/room/participants/photos_app.h"
#include "tools/room/participants/word_processor_app.h"
#include "tools/room/view/room_view.h"

namespace {

// Prints the whole error chain after "Error: " and yields 1, the exit status every failure path of
// main returns.
int report(const quern::Error& e) {
  std::cerr << "Error: " << e.report() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  quern::tune_allocator();
  // Logging is set up from the environment before any option is parsed, so a bad logging setting
  // exits 1 before a subcommand runs.
  if (auto installed = quern::log::install_from_environment(); !installed) return report(installed.error());

  // Everything after "--" belongs to the launched program, untouched by the parser.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> program;
  // Only the first "--" splits: with `launch --socket s -- prog -- x` the parser gets {launch,
  // --socket, s} and the program gets {prog, --, x}.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      program.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      args.resize(i);
      break;
    }
  }

  CLI::App app{"The local room broker, its launcher and scripted participants", "quern-room"};
  // Exactly one subcommand must be given, so the dispatch below always finds one parsed and falls
  // through to peer when none of the others matched.
  app.require_subcommand(1);

  quern::room::BrokerOptions broker;
  std::vector<std::string> unadmitted;
  auto* serve = app.add_subcommand("serve", "Serve a room broker on a Unix socket");
  serve->add_option("--socket", broker.socket_path, "The socket path to listen on")->required();
  serve->add_option("--unadmitted", unadmitted, "A participant name whose published offers are not admitted");
  // The byte default is shown and taken in MiB: shifted right by 20 here (a part below a whole MiB
  // is dropped) and shifted back into bytes after parsing.
  std::size_t max_queued_mib = broker.max_queued_bytes >> 20;
  serve
      ->add_option("--max-queued-mib", max_queued_mib,
                   "Close a participant once this much is waiting for it unread, in MiB")
      ->capture_default_str();
  // Kept as text so the validator can check the octal spelling; it becomes a mode_t only once the
  // serve subcommand is chosen.
  std::string socket_mode = "0600";
  serve
      ->add_option("--socket-mode", socket_mode,
                   "The permission bits of the socket file, in octal; whoever may open it may join any room")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            // The conditions are ordered so that stoul only ever sees one to four octal digits and
            // cannot throw: "0640" passes, "1777" fails as 1023 exceeds 0777, and "8" fails on its
            // digit.
            const bool octal = !text.empty() && text.size() <= 4 &&
                               text.find_first_not_of("01234567") == std::string::npos &&
                               std::stoul(text, nullptr, 8) <= 0777;
            // An empty string tells the parser the value is valid; any other string is the message
            // it reports.
            return octal ? std::string() : "the mode is permission bits in octal, 0 to 0777, such as 0600";
          },
          "OCTAL"))
      ->capture_default_str();
  // The timeouts are taken as whole milliseconds between 1 and 3,600,000, one hour, and become
  // std::chrono durations after parsing.
  std::uint64_t hello_timeout_ms = static_cast<std::uint64_t>(broker.hello_timeout.count());
  serve->add_option("--hello-timeout-ms", hello_timeout_ms, "Close a connection that says no hello within this")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{3'600'000}))
      ->capture_default_str();
  std::uint64_t frame_timeout_ms = static_cast<std::uint64_t>(broker.frame_timeout.count());
  serve
      ->add_option("--frame-timeout-ms", frame_timeout_ms,
                   "Close a connection that leaves a frame unfinished for this long")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{3'600'000}))
      ->capture_default_str();
  // Limited to between 1 MiB and 2^20 MiB; like the queue bound it is shifted back into bytes
  // after parsing.
  std::size_t max_partial_mib = broker.max_partial_bytes >> 20;
  serve
      ->add_option("--max-partial-mib", max_partial_mib,
                   "What partly read large frames may hold together, in MiB; a frame past it waits its turn")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20))
      ->capture_default_str();

  // Only the socket is an option here; the program to run comes from the arguments after "--"
  // split off above.
  std::string launch_socket;
  auto* launch = app.add_subcommand("launch", "Run a program with a broker connection in QUERN_SVC_COLLAB_FD");
  launch->add_option("--socket", launch_socket, "The broker's socket")->required();

  quern::room::PeerOptions peer;
  std::string room_text;
  std::string record;
  std::uint64_t exit_after = 0;
  auto& peer_participant = peer.participant;
  // These flags say what not to do; the peer's options take their negations once parsing is done.
  bool no_join = false, no_announce = false, no_stdin = false;
  auto* p = app.add_subcommand("peer", "Join a room as a scripted participant; print every frame as a JSON line");
  p->add_option("--socket", peer_participant.socket, "The broker's socket")->required();
  p->add_option("--room", room_text, "The room's UUID")->required();
  p->add_option("--app", peer_participant.app, "The app id of the route")->capture_default_str();
  p->add_option("--record", record, "The record of the route (absent: an untitled document)");
  p->add_option("--name", peer_participant.name, "The participant's name")->capture_default_str();
  p->add_option("--kind", peer_participant.kind, "\"app\" or \"agent\"")->capture_default_str();
  p->add_option("--state", peer.state_file, "A saved document state to answer document requests with");
  p->add_flag("--send-state", peer.send_state, "Also send the --state to the room once joined");
  p->add_option("--changes", peer.changes_file, "A change set to send to the room once joined");
  p->add_option("--publish", peer.publish_file, "Catalogue offers (JSON) to publish once joined");
  p->add_option("--actions", peer.actions_file, "An action script (JSON) answering brokered action requests");
  p->add_option("--mint", peer.mint_file, "A task (JSON) to mint through the Task Center once joined");
  p->add_option("--mint-for", peer.mint_to, "The agent the task is minted for (default Claude)");
  p->add_flag("--no-join", no_join, "Say hello but do not join the room");
  p->add_flag("--no-announce", no_announce, "Do not send a room announcement on joining");
  p->add_flag("--no-stdin", no_stdin, "Do not read commands from standard input");
  p->add_option("--exit-after-ms", exit_after, "Leave after this many milliseconds");

  // Options other than the room are written straight into the task's fields; the room text becomes
  // a Uuid only after parsing.
  quern::room::TaskOptions task;
  std::string task_room;
  auto* t = app.add_subcommand(
      "task", "Mint a task for an agent through the Task Center; print its reports and step reports as JSON lines");
  t->add_option("--socket", task.participant.socket, "The broker's socket")->required();
  t->add_option("--room", task_room, "The room's UUID")->required();
  t->add_option("--agent", task.agent, "The name of the agent the task is for")->required();
  t->add_option("--title", task.title, "What the task asks for")->required();
  t->add_option("--context", task.context_json,
                "The task's action context (JSON); by default one bound to the title and id");
  t->add_flag("--model-allowed", task.model_allowed, "Let the agent plan the task with its model");
  t->add_option("--cancel-after-ms", task.cancel_after_ms, "Cancel the task this many milliseconds after minting");
  t->add_option("--id", task.id, "The task's id (default: task- and a random UUID)");
  t->add_option("--lease", task.lease, "The task's lease (default: a random UUID)");
  t->add_option("--run-id", task.run_id, "The task's run id (default: a random non-zero number)");
  t->add_option("--name", task.participant.name, "The minter's participant name")->capture_default_str();

  quern::room::WordProcessorAppOptions writer;
  auto& writer_participant = writer.participant;
  std::string writer_room, writer_record, writer_markdown, writer_state;
  // Appends are gathered apart from the commands and become "append" commands placed ahead of them
  // once parsed.
  std::vector<std::string> writer_appends;
  bool writer_no_stdin = false;
  auto* apps = app.add_subcommand("app", "Join a room as a scripted app participant");
  // The app group itself needs exactly one of word-processor, chat or photos after it.
  apps->require_subcommand(1);
  auto* wp =
      apps->add_subcommand("word-processor",
                           "A word processor holding a folio document: answers document requests, merges what it "
                           "receives, makes the edits it is told to and prints its document as it changes");
  wp->add_option("--socket", writer_participant.socket, "The broker's socket")->required();
  wp->add_option("--room", writer_room, "The room's UUID")->required();
  wp->add_option("--app", writer_participant.app, "The app id of the route")->capture_default_str();
  wp->add_option("--record", writer_record, "The record of the route (absent: an untitled document)");
  wp->add_option("--name", writer_participant.name, "The participant's name, also its actor")->capture_default_str();
  auto* markdown = wp->add_option("--markdown", writer_markdown, "Markdown the document is built from");
  auto* state = wp->add_option("--state", writer_state, "A saved folio document to start from instead");
  // The parser refuses both options together; giving neither is refused after parsing, since the
  // parser only checks the exclusion.
  markdown->excludes(state);
  wp->add_option("--append", writer_appends, "A paragraph appended once joined (repeatable)");
  wp->add_option("--command", writer.commands, "A command of the line protocol run once joined (repeatable)");
  wp->add_flag("--print-final", writer.print_final, "Print the document only once, when leaving");
  wp->add_flag("--no-stdin", writer_no_stdin, "Read no commands from standard input (and run until a signal)");

  quern::room::view::RoomViewOptions viewer;
  std::string view_room, view_record, view_http;
  auto* v = app.add_subcommand("view",
                               "Join a room as a participant that shows it live in a browser, and lets a visitor "
                               "write paragraphs into its document");
  v->add_option("--socket", viewer.participant.socket, "The broker's socket")->required();
  v->add_option("--room", view_room, "The room's UUID")->required();
  v->add_option("--http", view_http, "The loopback address to serve the page on, e.g. 127.0.0.1:8080 (port 0: any)")
      ->required();
  v->add_option("--app", viewer.app, "The app id of the document shown")->capture_default_str();
  v->add_option("--record", view_record, "The record of the document shown (absent: an untitled document)");
  v->add_option("--name", viewer.participant.name, "The participant's name")->capture_default_str();
  v->add_option("--agent-name", viewer.agent, "The agent whose instructions and answers are marked")
      ->capture_default_str();
  // Between 1 and 64 pages may watch the view at once.
  v->add_option("--max-pages", viewer.max_streams, "How many pages may watch at once")
      ->check(CLI::Range(std::size_t{1}, std::size_t{64}))
      ->capture_default_str();

  quern::room::ChatAppOptions chat;
  auto& chat_participant = chat.participant;
  std::string chat_room, chat_record, chat_seed, chat_state;
  bool chat_no_stdin = false;
  auto* ch = apps->add_subcommand("chat",
                                  "A chat app holding a chat document: shares it with the room, merges what it "
                                  "receives, posts the messages it is told to, prints each message as it arrives and "
                                  "the whole chat when asked and when it leaves");
  ch->add_option("--socket", chat_participant.socket, "The broker's socket")->required();
  ch->add_option("--room", chat_room, "The room's UUID")->required();
  ch->add_option("--app", chat_participant.app, "The app id of the route")->capture_default_str();
  ch->add_option("--record", chat_record, "The record of the route (absent: an untitled document)");
  ch->add_option("--name", chat_participant.name, "The participant's name, also its actor")->capture_default_str();
  auto* seed = ch->add_option("--seed", chat_seed, "The workspaces, categories, channels and people (JSON)");
  auto* chat_state_option = ch->add_option("--state", chat_state, "A saved chat document to start from instead");
  // As with the word processor, the seed and a saved state exclude each other, and having neither
  // is refused after parsing.
  seed->excludes(chat_state_option);
  ch->add_option("--user", chat.user, "The person id the app's own posts are authored by");
  ch->add_option("--command", chat.commands, "A command of the line protocol run once joined (repeatable)");
  ch->add_flag("--no-stdin", chat_no_stdin, "Read no commands from standard input (and run until a signal)");

  quern::room::PhotosAppOptions photos;
  auto& photos_participant = photos.participant;
  std::string photos_room, photos_record, photos_open;
  bool photos_no_stdin = false;
  auto* ph = apps->add_subcommand(
      "photos",
      "A photo editor holding a photos document: imports pictures from files, opens one, shares its document, "
      "merges what it receives and prints its library and viewer as they change");
  ph->add_option("--socket", photos_participant.socket, "The broker's socket")->required();
  ph->add_option("--room", photos_room, "The room's UUID")->required();
  ph->add_option("--app", photos_participant.app, "The app id of the route")->capture_default_str();
  ph->add_option("--record", photos_record, "The record of the route (absent: an untitled document)");
  ph->add_option("--name", photos_participant.name, "The participant's name, also its actor")->capture_default_str();
  ph->add_option("--import", photos.imports, "A picture file imported before joining (repeatable)");
  ph->add_option("--open", photos_open,
                 "The photograph to open: its 1-based position in the library, its id or its name (default: the "
                 "first imported)");
  ph->add_option("--command", photos.commands, "A command of the line protocol run once joined (repeatable)");
  ph->add_flag("--print-final", photos.print_final, "Print the library and viewer only once, when leaving");
  ph->add_flag("--no-stdin", photos_no_stdin, "Read no commands from standard input (and run until a signal)");

  // The vector overload of CLI11's parse takes its arguments in reverse order and consumes them
  // from the back, hence the reversed copy.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // A help request makes exit return 0 and ends the program with 0; any other parse error has
    // been printed and is a usage error, status 2.
    return app.exit(e) == 0 ? 0 : 2;
  }

  // Only one subcommand can be parsed, so the checks below are tried in turn and the peer is what
  // remains at the end.
  if (serve->parsed()) {
    // Frames up to the bound come from the heap and the heap keeps what a relayed save freed, so
    // a stream of large saves does not map and fault in fresh pages for each one.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(quern::collab::kMaxFrameBytes) + (1 << 20));
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // The repeated names collapse into the set, so a name given twice counts once.
    broker.unadmitted.insert(unadmitted.begin(), unadmitted.end());
    broker.max_queued_bytes = max_queued_mib << 20;
    // Base-8 conversion of text the validator has already accepted, or of the default "0600".
    broker.socket_mode = static_cast<mode_t>(std::stoul(socket_mode, nullptr, 8));
    broker.hello_timeout = std::chrono::milliseconds(hello_timeout_ms);
    broker.frame_timeout = std::chrono::milliseconds(frame_timeout_ms);
    broker.max_partial_bytes = max_partial_mib << 20;
    // The options are moved into the broker; listen binds the socket and must succeed before run
    // serves, and either failure exits 1 through report.
    quern::room::Broker b(std::move(broker));
    if (auto r = b.listen(); !r) return report(r.error());
    if (auto r = b.run(); !r) return report(r.error());
    return 0;
  }
  if (launch->parsed()) {
    auto status = quern::room::launch(launch_socket, program);
    if (!status) return report(status.error());
    return *status;
  }
  if (v->parsed()) {
    // The room is checked after parsing rather than by a validator, so a bad UUID is reported here
    // and exits 2 like other usage errors.
    const auto room = quern::Uuid::parse(view_room);
    if (!room) {
      std::cerr << "error: --room: '" << view_room << "' is not a UUID\n";
      return 2;
    }
    // A listen address that does not parse is a usage error, status 2, reported with the parser's
    // own message.
    auto address = quern::room::view::parse_listen_address(view_http);
    if (!address) {
      std::cerr << "error: --http: " << address.error().to_string() << "\n";
      return 2;
    }
    viewer.participant.room = *room;
    viewer.http = *address;
    // The record is set only when the option was given, so without it the view keeps its default,
    // which the option's help calls an untitled document.
    if (v->count("--record") > 0) viewer.record = view_record;
    return quern::room::view::run_room_view(viewer);
  }
  if (wp->parsed()) {
    const auto room = quern::Uuid::parse(writer_room);
    if (!room) {
      std::cerr << "error: --room: '" << writer_room << "' is not a UUID\n";
      return 2;
    }
    // The check for neither document source is made here because the parser only enforces that the
    // two exclude each other.
    if (wp->count("--markdown") == 0 && wp->count("--state") == 0) {
      std::cerr << "error: give the document with --markdown FILE or --state FILE\n";
      return 2;
    }
    writer_participant.room = *room;
    if (wp->count("--record") > 0) writer_participant.record = writer_record;
    if (wp->count("--markdown") > 0) writer.markdown_file = writer_markdown;
    if (wp->count("--state") > 0) writer.state_file = writer_state;
    // Appends run first, in order, then the commands.
    std::vector<std::string> commands;
    // With `--append Hi --command save` the list becomes {"append Hi", "save"}: appends first, in
    // the order given, then the commands.
    for (const auto& text : writer_appends) commands.push_back("append " + text);
    commands.insert(commands.end(), writer.commands.begin(), writer.commands.end());
    writer.commands = std::move(commands);
    // Without stdin the app reads no commands from standard input and, by its option's help, runs
    // until a signal.
    writer_participant.read_stdin = !writer_no_stdin;
    return quern::room::run_word_processor_app(writer);
  }
  if (ch->parsed()) {
    const auto room = quern::Uuid::parse(chat_room);
    if (!room) {
      std::cerr << "error: --room: '" << chat_room << "' is not a UUID\n";
      return 2;
    }
    // The chat needs its seed or a saved state; neither is a usage error, status 2.
    if (ch->count("--seed") == 0 && ch->count("--state") == 0) {
      std::cerr << "error: give the chat with --seed FILE or --state FILE\n";
      return 2;
    }
    chat_participant.room = *room;
    if (ch->count("--record") > 0) chat_participant.record = chat_record;
    if (ch->count("--seed") > 0) chat.seed_file = chat_seed;
    if (ch->count("--state") > 0) chat.state_file = chat_state;
    chat_participant.read_stdin = !chat_no_stdin;
    return quern::room::run_chat_app(chat);
  }
  // Only the room needs converting; the task's required options were written into its fields by
  // the parser.
  if (t->parsed()) {
    const auto room = quern::Uuid::parse(task_room);
    if (!room) {
      std::cerr << "error: --room: '" << task_room << "' is not a UUID\n";
      return 2;
    }
    task.participant.room = *room;
    return quern::room::run_task(task);
  }
  if (ph->parsed()) {
    const auto room = quern::Uuid::parse(photos_room);
    if (!room) {
      std::cerr << "error: --room: '" << photos_room << "' is not a UUID\n";
      return 2;
    }
    photos_participant.room = *room;
    if (ph->count("--record") > 0) photos_participant.record = photos_record;
    // Set only when given, so an absent --open leaves the app's default, the first imported
    // picture by the option's help.
    if (ph->count("--open") > 0) photos.open = photos_open;
    photos_participant.read_stdin = !photos_no_stdin;
    return quern::room::run_photos_app(photos);
  }
  // The peer subcommand: no other subcommand matched, and exactly one was required.
  const auto room = quern::Uuid::parse(room_text);
  if (!room) {
    std::cerr << "error: --room: '" << room_text << "' is not a UUID\n";
    return 2;
  }
  peer_participant.room = *room;
  if (p->count("--record") > 0) peer_participant.record = record;
  // Set only when the option was given, so an explicit 0 is passed on as zero milliseconds while
  // an absent option keeps the peer's default.
  if (p->count("--exit-after-ms") > 0) peer_participant.exit_after = std::chrono::milliseconds(exit_after);
  // The three negative flags are turned around here into the participant's join, announce and
  // stdin switches.
  peer_participant.join = !no_join;
  peer_participant.announce = !no_announce;
  peer_participant.read_stdin = !no_stdin;
  return quern::room::run_peer(peer);
}
