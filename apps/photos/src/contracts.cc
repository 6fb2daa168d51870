/*
 * Decides how each photos command is handled by the action layer. command_policy sorts every
 * command variant at compile time into an ActionClass and a fixed list of tags, and with_class
 * turns a class into a contract on an ActionSpec: role, risk, confirmation, retry, execution and
 * result. The tag arrays are constants shared by every command in a group.
 */
#include "apps/photos/src/contracts.h"

#include <array>
#include <type_traits>

namespace quern::photos {

namespace {

using namespace command;

// Each command group returns one of these tag lists.
constexpr std::array<std::string_view, 2> kPresentation = {"device-local", "presentation"};
constexpr std::array<std::string_view, 3> kAnalysisView = {"device-local", "presentation", "local-analysis"};
constexpr std::array<std::string_view, 4> kRecognitionModel = {"device-local", "privacy-sensitive", "signed-model",
                                                               "settings-route"};
constexpr std::array<std::string_view, 3> kRecognitionConsent = {"device-local", "privacy-sensitive",
                                                                 "explicit-consent"};
constexpr std::array<std::string_view, 6> kFaceScan = {"device-local", "privacy-sensitive", "local-analysis",
                                                       "biometric",    "explicit-consent",  "not-shared"};
constexpr std::array<std::string_view, 4> kAnalysisJob = {"device-local", "privacy-sensitive", "local-analysis",
                                                          "explicit-share"};
constexpr std::array<std::string_view, 3> kJobControl = {"device-local", "local-analysis", "job-control"};
constexpr std::array<std::string_view, 2> kClipboard = {"device-local", "clipboard"};
constexpr std::array<std::string_view, 4> kFile = {"device-local", "filesystem", "portal", "sensitive-path"};
constexpr std::array<std::string_view, 5> kFolder = {"device-local", "filesystem", "portal", "sensitive-path",
                                                     "bounded-index"};

// True when T is the same type as any of U; command_policy uses it to group variants.
template <typename T, typename... U>
constexpr bool is_one_of = (std::is_same_v<T, U> || ...);

}  // namespace

// Takes the spec by value and returns it with the contract of its class. Only Document uses
// reversible; every other class fixes it to false.
actions::ActionSpec with_class(actions::ActionSpec action, ActionClass action_class, bool reversible) {
  using actions::ActionContract;
  using actions::ActionResult;
  using actions::Confirmation;
  using actions::Execution;
  using actions::Retry;
  using actions::Risk;
  using actions::Role;
  switch (action_class) {
    case ActionClass::Document:
      return std::move(action)
          .with_contract(ActionContract{Role::Write, Risk::Low, Confirmation::none(), Retry::AtMostOnce, reversible})
          .execution(Execution::immediate())
          .returns(ActionResult::none());
    // Presentation only reads: no risk, idempotent retry and immediate execution.
    case ActionClass::Presentation:
      return std::move(action)
          .with_contract(ActionContract{Role::Read, Risk::None, Confirmation::none(), Retry::Idempotent, false})
          .execution(Execution::immediate())
          .returns(ActionResult::none());
    // Immediate writes that may be repeated.
    case ActionClass::ImmediateCommand:
      return std::move(action)
          .with_contract(ActionContract{Role::Write, Risk::Low, Confirmation::none(), Retry::Idempotent, false})
          .execution(Execution::immediate())
          .returns(ActionResult::none());
    // Jobs and file actions run in the background, are retried at most once and return a job.
    case ActionClass::JobCommand:
    case ActionClass::FileAction:
      return std::move(action)
          .with_contract(ActionContract{Role::Write, Risk::Low, Confirmation::none(), Retry::AtMostOnce, false})
          .execution(Execution::background(true))
          .returns(ActionResult::job());
  }
  // Reached only for a value outside the enumerators, in which case the spec comes back unchanged.
  return action;
}

CommandPolicy command_policy(const PhotosCommand& command) {
  return std::visit(
      [](const auto& c) -> CommandPolicy {
        using T = std::decay_t<decltype(c)>;
        // Every view command shares the presentation tags, and the analysis view adds
        // local-analysis.
        if constexpr (is_one_of<T, View, ViewLibrary, ViewTimeline, ViewPeople, ViewFavorites, ViewAlbums, ViewPlaces,
                                ViewPlace, ViewAlbum, ViewFolder, ViewPerson, ViewTag, ViewObject, ViewPet>) {
          return {ActionClass::Presentation, kPresentation};
        } else if constexpr (std::is_same_v<T, ViewLibraryAnalysis>) {
          return {ActionClass::Presentation, kAnalysisView};
        } else if constexpr (std::is_same_v<T, ManagePeopleRecognition>) {
          return {ActionClass::ImmediateCommand, kRecognitionModel};
        } else if constexpr (std::is_same_v<T, EnablePeopleRecognition>) {
          return {ActionClass::ImmediateCommand, kRecognitionConsent};
        } else if constexpr (std::is_same_v<T, AnalyzePeopleLibrary>) {
          return {ActionClass::JobCommand, kFaceScan};
        } else if constexpr (is_one_of<T, AnalyzeLibrary, ResumeLibraryAnalysis, RetryLibraryAnalysisFailures,
                                       AnalyzeText, AnalyzeImage>) {
          return {ActionClass::JobCommand, kAnalysisJob};
        } else if constexpr (std::is_same_v<T, PauseLibraryAnalysis>) {
          return {ActionClass::ImmediateCommand, kJobControl};
        } else if constexpr (is_one_of<T, Copy, ShareReference>) {
          return {ActionClass::ImmediateCommand, kClipboard};
        } else if constexpr (is_one_of<T, Open, Save, ImportCameraMedia>) {
          return {ActionClass::FileAction, kFile};
        } else {
          // The static_assert makes any alternative not named in an earlier branch fail to
          // compile, so each new command must be classified here; only ImportDirectory and
          // ReindexDirectory reach this branch.
          static_assert(is_one_of<T, ImportDirectory, ReindexDirectory>);
          return {ActionClass::FileAction, kFolder};
        }
      },
      command);
}

}  // namespace quern::photos
