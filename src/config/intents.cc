/*
 * Keeps the built-in click presets and turns a chosen one into a settings change. The list and
 * summary commands take a snapshot of the store and join the catalogue's English texts with the
 * Chinese table by preset id. Choosing a preset looks it up first, then sends its interval,
 * strategy and id through apply_patch as one change. The catalogue is shared and constant, so
 * localised texts go into copies.
 */
#include "config/intents.h"

#include <array>

#include "config/update.h"

namespace velto::config::intents {
namespace {

struct ChineseTexts {
  std::string_view id;
  std::string_view display_name;
  std::string_view summary;
  std::string_view description;
};

// Matched to the catalogue by id, not by position. A preset added there without an entry here
// shows its English texts in Chinese too.
constexpr std::array<ChineseTexts, 4> kChinese = {{
    {"steady_click", "稳定点击", "稳定点击（每 200 毫秒）", "固定间隔 200 毫秒"},
    {"fast_click", "快速点击", "快速点击（每 80 毫秒）", "固定间隔 80 毫秒"},
    {"jitter_click", "抖动点击", "抖动点击（基准 250 毫秒，抖动 120 毫秒）", "围绕 250 毫秒随机抖动 ±120 毫秒"},
    {"slow_click", "慢速点击", "慢速点击（每 500 毫秒）", "固定间隔 500 毫秒"},
}};

constexpr std::string_view kNoTaskSelected[] = {"未选择任务", "No task selected"};
constexpr std::string_view kTaskUnavailable[] = {"任务信息不可用", "Task unavailable"};

// Index 0 holds the Chinese text and index 1 the English one; a language other than zh_cn gets
// English.
std::string_view in_language(const std::string_view (&texts)[2], LanguagePref language) {
  return texts[language == LanguagePref::zh_cn ? 0 : 1];
}

}  // namespace

const std::vector<IntentPreset>& catalog() {
  // Built on the first call and kept for the life of the process, so references into it stay
  // valid. The numbers inside the texts are written by hand and must be changed together with the
  // strategy parameters, here and in kChinese.
  static const std::vector<IntentPreset> presets = {
      {"steady_click", "Steady clicks", "Steady clicks every 200 ms", "Fixed interval at 200 ms",
       StrategyConfig{"fixed_interval", {{"intervalMs", 200}}}},
      {"fast_click", "Fast clicks", "Rapid clicks every 80 ms", "Fixed interval at 80 ms",
       StrategyConfig{"fixed_interval", {{"intervalMs", 80}}}},
      {"jitter_click", "Jittered clicks", "Jittered clicks around 250 ms", "Randomized around 250 ms \xc2\xb1 120 ms",
       StrategyConfig{"jitter_interval", {{"baseMs", 250}, {"jitterMs", 120}}}},
      {"slow_click", "Slow clicks", "Slow clicks every 500 ms", "Fixed interval at 500 ms",
       StrategyConfig{"fixed_interval", {{"intervalMs", 500}}}},
  };
  return presets;
}

// An id without a Chinese entry falls through to the English text the caller passed, so the result
// is never an error.
std::string localize(std::string_view id, Field field, std::string_view english, LanguagePref language) {
  if (language == LanguagePref::zh_cn) {
    for (const auto& texts : kChinese) {
      if (texts.id != id) continue;
      switch (field) {
        case Field::display_name: return std::string(texts.display_name);
        case Field::summary: return std::string(texts.summary);
        case Field::description: return std::string(texts.description);
      }
    }
  }
  return std::string(english);
}

std::optional<IntentPreset> find(std::string_view id, LanguagePref language) {
  for (const auto& preset : catalog()) {
    if (preset.id != id) continue;
    // Copied because the catalogue is shared. The summary alone is localised; display_name and
    // description stay English in the result.
    IntentPreset found = preset;
    found.summary = localize(preset.id, Field::summary, preset.summary, language);
    return found;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> preset_interval(const StrategyConfig& strategy) {
  // The key depends on the strategy: jitter_click, with baseMs 250 and jitterMs 120, gives 250,
  // and fast_click gives 80. Another strategy id has no key and gives none.
  const char* key = strategy.id == kFixedIntervalId ? "intervalMs" : strategy.id == kJitterIntervalId ? "baseMs" : nullptr;
  if (!key || !strategy.params.is_object()) return std::nullopt;
  auto it = strategy.params.find(key);
  if (it == strategy.params.end() || !it->is_number_integer()) return std::nullopt;
  // nlohmann::json keeps signed and unsigned integers apart, and is_number_integer accepts both.
  // Parsed non-negative numbers are unsigned and return here, which also keeps values above the
  // int64 range intact. The catalogue's int literals are signed and take the path below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto value = it->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

IntentListItem list_item(const IntentPreset& preset, LanguagePref language) {
  return IntentListItem{preset.id, localize(preset.id, Field::display_name, preset.display_name, language),
                        localize(preset.id, Field::summary, preset.summary, language),
                        localize(preset.id, Field::description, preset.description, language)};
}

IntentSummary current_summary(const std::optional<std::string>& id, LanguagePref language) {
  if (!id) return IntentSummary{std::nullopt, std::string(in_language(kNoTaskSelected, language))};
  // An id that is set but not in the catalogue, as a settings file may hold, is still returned,
  // with the "unavailable" text in place of a summary.
  if (auto preset = find(*id, language)) return IntentSummary{*id, preset->summary};
  return IntentSummary{*id, std::string(in_language(kTaskUnavailable, language))};
}

std::vector<IntentListItem> list_intents(const SettingsStore& store) {
  LanguagePref language = store.snapshot().preference.language;
  std::vector<IntentListItem> items;
  for (const auto& preset : catalog()) items.push_back(list_item(preset, language));
  return items;
}

IntentSummary get_intent_summary(const SettingsStore& store) {
  // One snapshot serves both reads, so the id and the language come from the same state of the
  // settings.
  AppConfig config = store.snapshot();
  return current_summary(config.behavior.intent_id, config.preference.language);
}

std::expected<IntentSummary, std::string> set_current_intent(SettingsStore& store, const std::string& intent_id) {
  // snapshot() has released the configuration lock again by the time it returns, so it is not held
  // when apply_patch is called below.
  LanguagePref language = store.snapshot().preference.language;
  auto preset = find(intent_id, language);
  // Checked before a patch is built, so an unknown id leaves the settings as they were.
  if (!preset) return std::unexpected("intent not found: " + intent_id);

  PartialBehaviorConfig behavior;
  // Interval and strategy travel in the same patch so that they agree: jitter_click sets
  // intervalMs to 250 beside a strategy with baseMs 250. Were there no usable number, the field
  // would be empty, which means unchanged.
  behavior.interval_ms = preset_interval(preset->strategy);
  behavior.strategy = PartialStrategyConfig{preset->strategy.id, preset->strategy.params};
  behavior.intent_id = json_record::Tristate<std::string>::set(intent_id);
  if (auto updated = apply_patch(store, ConfigPatch{std::move(behavior), std::nullopt}); !updated) {
    return std::unexpected(updated.error());
  }
  return IntentSummary{intent_id, preset->summary};
}

const json_record::Schema<IntentListItem>& describe(json_record::Tag<IntentListItem>) {
  static const auto schema = json_record::Schema<IntentListItem>("IntentListItem")
                                 .required("intentId", &IntentListItem::intent_id)
                                 .required("displayName", &IntentListItem::display_name)
                                 .required("summary", &IntentListItem::summary)
                                 .required("description", &IntentListItem::description);
  return schema;
}

const json_record::Schema<IntentSummary>& describe(json_record::Tag<IntentSummary>) {
  // intentId has no omit_empty, unlike the fields of TargetMeta; that keeps the key in the output
  // when no preset is chosen.
  static const auto schema = json_record::Schema<IntentSummary>("IntentSummary")
                                 .optional("intentId", &IntentSummary::intent_id)
                                 .required("summary", &IntentSummary::summary);
  return schema;
}

}  // namespace velto::config::intents
