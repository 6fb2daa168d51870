// Localised texts: components register resources of texts by key for a locale, and look texts up
// in the locale the process selected, falling back to the default locale. A component that shows
// words to people names them by key ("photos-timeline") and asks for the text when it needs it.
//
// A resource is UTF-8 text of lines, each "key = text" (the text runs to the end of the line;
// white space around "=" and at the end of the line is dropped). Blank lines and lines whose
// first non-blank character is "#" are skipped; a line may end in "\r\n". A key is 1 to 128
// ASCII letters, digits, "-", "_" and ".", starting with a letter. A resource is added whole or
// not at all: a line that is not of that form, a key given twice, a key the locale already holds,
// text that is not UTF-8 or a resource over `kMaxResourceBytes` refuses it, with the line named.
// Registering a resource once per process is the caller's part; a second registration of the
// same keys is refused.
//
// `I18nManager::global()` is the process's manager. A manager may be used from several threads
// at once: lookups share a lock, `init` and `add_resource` take it alone.
#pragma once

#include <cstddef>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "runtime/util/error.h"

namespace quern::ui::i18n {

inline constexpr std::string_view kDefaultLocale = "en-US";
inline constexpr std::size_t kMaxResourceBytes = 1 << 20;
inline constexpr std::size_t kMaxKeyBytes = 128;

class I18nManager {
 public:
  // Selects `kDefaultLocale`, with no texts.
  I18nManager() = default;

  static I18nManager& global();

  // Selects the locale lookups read first (an empty one selects the default locale).
  void init(std::string_view locale);
  std::string locale() const;

  [[nodiscard]] Result<void> add_resource(std::string_view locale, std::string_view resource);

  // The key's text in the selected locale, else in the default locale; the key itself when
  // neither holds it (so that a missing text shows as its key rather than as nothing).
  std::string lookup(std::string_view key) const;
  bool contains(std::string_view key) const;

 private:
  using Texts = std::map<std::string, std::string, std::less<>>;
  const std::string* find(std::string_view key) const;

  mutable std::shared_mutex mu_;
  std::string locale_ = std::string(kDefaultLocale);
  std::map<std::string, Texts, std::less<>> locales_;
};

}  // namespace quern::ui::i18n
