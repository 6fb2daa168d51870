/*
 * Parses key = text resources into per-locale maps and answers lookups in the selected locale,
 * falling back to the default. add_resource validates a whole resource without the lock, then
 * takes the lock exclusively and checks every key against what the locale holds before inserting
 * any, so a refused resource leaves nothing behind. lookup and contains hold the shared lock
 * around find, which takes no lock itself.
 */
#include "runtime/ui/i18n.h"

#include <mutex>
#include <vector>

#include "runtime/util/quote.h"
#include "runtime/util/unicode.h"

namespace quern::ui::i18n {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// "photos.timeline-2" passes; "2photos" and "a b" do not.
bool is_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(key.front())) return false;
  for (char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

std::unexpected<Error> at_line(std::size_t line, std::string message) {
  return fail("line " + std::to_string(line) + ": " + std::move(message));
}

}  // namespace

I18nManager& I18nManager::global() {
  static I18nManager manager;
  return manager;
}

void I18nManager::init(std::string_view locale) {
  std::unique_lock lock(mu_);
  locale_ = locale.empty() ? std::string(kDefaultLocale) : std::string(locale);
}

std::string I18nManager::locale() const {
  std::shared_lock lock(mu_);
  return locale_;
}

Result<void> I18nManager::add_resource(std::string_view locale, std::string_view resource) {
  if (locale.empty()) return fail("a localisation resource needs a locale");
  if (resource.size() > kMaxResourceBytes) {
    return fail("the localisation resource holds more than " + std::to_string(kMaxResourceBytes) + " bytes");
  }
  if (!unicode::is_valid_utf8(resource)) return fail("the localisation resource is not UTF-8 text");

  struct Entry {
    std::size_t line;
    std::string_view key, text;
  };
  std::vector<Entry> entries;
  Texts seen;
  std::size_t line_number = 0;
  // Lines are numbered from 1 for messages; a last line without "\n" is still read, and a trailing
  // "\n" adds no empty line because start then equals the size.
  for (std::size_t start = 0; start < resource.size();) {
    const std::size_t end = std::min(resource.find('\n', start), resource.size());
    std::string_view line = resource.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view content = trim_blanks(line);
    if (content.empty() || content.front() == '#') continue;
    const std::size_t eq = content.find('=');
    if (eq == std::string_view::npos) return at_line(line_number, "expected \"key = text\"");
    const std::string_view key = trim_blanks(content.substr(0, eq));
    if (!is_key(key)) return at_line(line_number, "the key " + quote_escaped(key) + " is not a valid key");
    // seen only catches a key repeated within this resource; its values are unused.
    if (!seen.emplace(std::string(key), std::string()).second) {
      return at_line(line_number, "the key " + quote_escaped(key) + " is given twice");
    }
    // The text is everything after the first "=", trimmed, so later "=" signs belong to the text;
    // it may be empty.
    entries.push_back({line_number, key, trim_blanks(content.substr(eq + 1))});
  }

  std::unique_lock lock(mu_);
  auto held = locales_.find(locale);
  if (held != locales_.end()) {
    for (const Entry& e : entries) {
      // Every key is checked before any is inserted, keeping the resource all-or-nothing.
      if (held->second.contains(e.key)) {
        return at_line(e.line, "the key " + quote_escaped(e.key) + " already has a text for " + std::string(locale));
      }
    }
  } else {
    held = locales_.emplace(std::string(locale), Texts()).first;
  }
  // Entries still view into resource; here they become owned strings.
  for (const Entry& e : entries) held->second.emplace(std::string(e.key), std::string(e.text));
  return {};
}

// Callers must hold mu_, shared or exclusive.
const std::string* I18nManager::find(std::string_view key) const {
  // With "de-DE" selected and a key held only under "en-US", the en-US text is returned.
  for (std::string_view locale : {std::string_view(locale_), kDefaultLocale}) {
    auto texts = locales_.find(locale);
    if (texts == locales_.end()) continue;
    auto text = texts->second.find(key);
    if (text != texts->second.end()) return &text->second;
  }
  return nullptr;
}

std::string I18nManager::lookup(std::string_view key) const {
  std::shared_lock lock(mu_);
  const std::string* text = find(key);
  return text != nullptr ? *text : std::string(key);
}

bool I18nManager::contains(std::string_view key) const {
  std::shared_lock lock(mu_);
  return find(key) != nullptr;
}

}  // namespace quern::ui::i18n
