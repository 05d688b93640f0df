/*
 * Builds the default settings document, derives the default language from the locale variables and
 * maps the two records to their JSON keys. The built-in document and the reader's "language"
 * default both go through default_language, which hands the environment lookup to
 * default_language_from. That function takes the lookup as a parameter and so depends only on its
 * arguments. The schemas are static locals, built on the first call and shared by reference
 * afterwards.
 */
#include "config/app_config.h"

#include <cstdlib>

#include "json_record/utf8.h"

namespace velto::config {
namespace {

// Primary language id of Chinese in a Windows-style language identifier (low 10 bits).
constexpr std::uint16_t kLangChinese = 0x04;

// Unicode white space, as users' locale strings may carry it.
std::string_view trim(std::string_view s) {
  // Gives the byte length of the white space character that `t` starts with: 1 for ASCII, 2 or 3
  // for the UTF-8 sequences listed, 0 for none. It reads `t[0]`, so `t` must not be empty.
  auto space_at_front = [](std::string_view t) -> std::size_t {
    static constexpr std::string_view spaces[] = {
        "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
        "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
        "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    if (t[0] == ' ' || (t[0] >= '\t' && t[0] <= '\r')) return 1;
    for (auto space : spaces) {
      if (t.substr(0, space.size()) == space) return space.size();
    }
    return 0;
  };
  while (!s.empty()) {
    std::size_t n = space_at_front(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  bool trimmed = true;
  while (!s.empty() && trimmed) {
    trimmed = false;
    // The length of the last character is not known from the end, so tails of 1, 2 and 3 bytes are
    // tried. The match must fill the whole tail: for "zh\xc2\xa0" the tail "\xa0" gives 0, then
    // "\xc2\xa0" gives 2 and is cut.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (space_at_front(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}


}  // namespace

HotkeyConfig default_hotkeys() { return hotkey::default_hotkeys(); }

AppConfig default_app_config() {
  AppConfig config;
  // A plain BehaviorConfig has no maximum duration; the limit belongs to this document alone.
  config.behavior.max_duration_ms = 10000;
  config.preference.language = default_language();
  return config;
}

LanguagePref default_language_from(std::uint16_t ui_language,
                                   const std::function<std::optional<std::string>(const char*)>& environment) {
  if (ui_language != 0) {
    // The mask drops the sublanguage, so every Chinese variant counts: 0x0804 & 0x3FF is 0x04,
    // while 0x0409 gives 0x09 and so English.
    return (ui_language & 0x3FF) == kLangChinese ? LanguagePref::zh_cn : LanguagePref::en_us;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    auto value = environment(name);
    if (!value || !json_record::is_valid_utf8(*value)) continue;
    std::string_view rest = *value;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view piece = trim(rest.substr(0, colon));
      // The first non-empty piece settles the language, even when it is not Chinese: "fr:zh" gives
      // en_us. An empty value or one like " : " names nothing and leaves the choice to the next
      // variable.
      if (!piece.empty()) {
        std::string lower(piece);
        for (char& c : lower) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        // "zh_CN.UTF-8" matches through its "zh_" start; "zho" does not, since a separator must
        // follow the two letters.
        bool chinese = lower == "zh" || (lower.size() >= 3 && lower.starts_with("zh") && (lower[2] == '-' || lower[2] == '_'));
        return chinese ? LanguagePref::zh_cn : LanguagePref::en_us;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return LanguagePref::en_us;
}

LanguagePref default_language() {
  return default_language_from(0, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

const json_record::Schema<PreferenceConfig>& describe(json_record::Tag<PreferenceConfig>) {
  using P = PreferenceConfig;
  // Language and hotkeys are given as functions: a plain value would be fixed when this static
  // schema is first built, whatever the environment says later.
  static const auto schema = json_record::Schema<P>("PreferenceConfig")
                                 .defaulted("theme", &P::theme, ThemePref::light)
                                 .defaulted("language", &P::language, [] { return default_language(); })
                                 .defaulted("closeButtonBehavior", &P::close_button_behavior,
                                            CloseButtonBehaviorPref::minimize_to_tray)
                                 .defaulted("hotkeys", &P::hotkeys, [] { return default_hotkeys(); });
  return schema;
}

const json_record::Schema<AppConfig>& describe(json_record::Tag<AppConfig>) {
  static const auto schema = json_record::Schema<AppConfig>("AppConfig")
                                 .required("behavior", &AppConfig::behavior)
                                 .required("preference", &AppConfig::preference);
  return schema;
}

}  // namespace velto::config
