// The four built-in click presets (intents): their texts in both languages of the settings, and
// the commands that list them, report the chosen one and choose one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/settings_store.h"
#include "config/strategy.h"
#include "json_record/record.h"

namespace velto::config::intents {

struct IntentPreset {
  std::string id;
  std::string display_name;  // English, as stored
  std::string summary;
  std::string description;
  StrategyConfig strategy;
};

enum class Field { display_name, summary, description };

struct IntentListItem {
  std::string intent_id;
  std::string display_name;
  std::string summary;
  std::string description;
};

struct IntentSummary {
  std::optional<std::string> intent_id;  // written as null when no preset is chosen
  std::string summary;
  bool operator==(const IntentSummary&) const = default;
};

// "steady_click", "fast_click", "jitter_click", "slow_click", with English texts.
const std::vector<IntentPreset>& catalog();

// The text to show: the catalogue text in English; the Chinese one for a known preset in Chinese.
std::string localize(std::string_view id, Field field, std::string_view english, LanguagePref language);

// The preset whose id equals `id` exactly, with its summary in `language`.
std::optional<IntentPreset> find(std::string_view id, LanguagePref language);

// What a preset puts into intervalMs: "intervalMs" of a fixed, "baseMs" of a jittered strategy,
// when it is a non-negative JSON integer.
std::optional<std::uint64_t> preset_interval(const StrategyConfig& strategy);

IntentListItem list_item(const IntentPreset& preset, LanguagePref language);
IntentSummary current_summary(const std::optional<std::string>& id, LanguagePref language);

// Command bodies.
std::vector<IntentListItem> list_intents(const SettingsStore& store);
IntentSummary get_intent_summary(const SettingsStore& store);  // also `get_current_intent`
// "intent not found: " + id, or the update's error text unchanged.
std::expected<IntentSummary, std::string> set_current_intent(SettingsStore& store, const std::string& intent_id);

const json_record::Schema<IntentListItem>& describe(json_record::Tag<IntentListItem>);
const json_record::Schema<IntentSummary>& describe(json_record::Tag<IntentSummary>);

}  // namespace velto::config::intents
