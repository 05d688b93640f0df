/*
 * Checks the catalogue of click presets: how they are listed and summarised in English and
 * Chinese, and what choosing one does to the stored settings. The fixture holds a temporary folder
 * and a settings store built on it, and a test has to call use_language before it touches the
 * store. Listing and summarising only read the store, while choosing a preset changes its
 * behaviour settings and saves them to the file. The last test needs no store and checks the
 * preset functions directly.
 */
#include "config/intents.h"

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "support/temp_dir.h"

namespace velto::config::intents {
namespace {

class IntentsTest : public ::testing::Test {
 protected:
  // Replaces the store with one that starts from the defaults, so changes made through an earlier
  // store are gone. Building it writes no file; the refusal test relies on that when it expects no
  // config.json.
  void use_language(LanguagePref language) {
    AppConfig config = default_app_config();
    config.preference.language = language;
    store_ = std::make_unique<SettingsStore>(dir_ / "config.json", config);
  }
  velto::testing::TempDir dir_;
  std::unique_ptr<SettingsStore> store_;
};

TEST_F(IntentsTest, ListsThePresetsInTheConfiguredLanguage) {
  use_language(LanguagePref::en_us);
  // The whole text is compared, so the order of the presets and of their keys is fixed as well.
  // The ids are the same in both languages; only the texts shown to the user are translated.
  EXPECT_EQ(json_record::to_text(list_intents(*store_)),
            R"([{"intentId":"steady_click","displayName":"Steady clicks","summary":"Steady clicks every 200 ms","description":"Fixed interval at 200 ms"},)"
            R"({"intentId":"fast_click","displayName":"Fast clicks","summary":"Rapid clicks every 80 ms","description":"Fixed interval at 80 ms"},)"
            R"({"intentId":"jitter_click","displayName":"Jittered clicks","summary":"Jittered clicks around 250 ms","description":"Randomized around 250 ms ± 120 ms"},)"
            R"({"intentId":"slow_click","displayName":"Slow clicks","summary":"Slow clicks every 500 ms","description":"Fixed interval at 500 ms"}])");
  use_language(LanguagePref::zh_cn);
  EXPECT_EQ(json_record::to_text(list_intents(*store_)),
            R"([{"intentId":"steady_click","displayName":"稳定点击","summary":"稳定点击（每 200 毫秒）","description":"固定间隔 200 毫秒"},)"
            R"({"intentId":"fast_click","displayName":"快速点击","summary":"快速点击（每 80 毫秒）","description":"固定间隔 80 毫秒"},)"
            R"({"intentId":"jitter_click","displayName":"抖动点击","summary":"抖动点击（基准 250 毫秒，抖动 120 毫秒）","description":"围绕 250 毫秒随机抖动 ±120 毫秒"},)"
            R"({"intentId":"slow_click","displayName":"慢速点击","summary":"慢速点击（每 500 毫秒）","description":"固定间隔 500 毫秒"}])");
}

// No choice and an unknown choice are told apart: without an id the answer holds null, while an id
// that the catalogue lacks is handed back as it is, with a text saying that the task is
// unavailable.
TEST_F(IntentsTest, SummarisesTheChosenPreset) {
  struct Case {
    std::optional<std::string> id;
    LanguagePref language;
    const char* answer;
  } cases[] = {
      {std::nullopt, LanguagePref::en_us, R"({"intentId":null,"summary":"No task selected"})"},
      {std::nullopt, LanguagePref::zh_cn, R"({"intentId":null,"summary":"未选择任务"})"},
      {"steady_click", LanguagePref::en_us, R"({"intentId":"steady_click","summary":"Steady clicks every 200 ms"})"},
      {"steady_click", LanguagePref::zh_cn, R"({"intentId":"steady_click","summary":"稳定点击（每 200 毫秒）"})"},
      {"gone", LanguagePref::en_us, R"({"intentId":"gone","summary":"Task unavailable"})"},
      {"gone", LanguagePref::zh_cn, R"({"intentId":"gone","summary":"任务信息不可用"})"},
  };
  for (const auto& c : cases) {
    use_language(c.language);
    BehaviorConfig behavior = store_->snapshot().behavior;
    AppConfig config = store_->snapshot();
    // The id is put straight into a copy of the settings, because set_current_intent would refuse
    // "gone". This is the state of a settings file that names a preset the catalogue does not
    // have.
    config.behavior.intent_id = c.id;
    SettingsStore store(dir_ / "config.json", config);
    EXPECT_EQ(json_record::to_text(get_intent_summary(store)), c.answer);
  }
}

TEST_F(IntentsTest, ChoosingAPresetSetsIntervalStrategyAndId) {
  use_language(LanguagePref::zh_cn);
  auto summary = set_current_intent(*store_, "jitter_click");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (IntentSummary{"jitter_click", "抖动点击（基准 250 毫秒，抖动 120 毫秒）"}));
  const BehaviorConfig b = store_->snapshot().behavior;
  EXPECT_EQ(b.interval_ms, 250u);
  EXPECT_EQ(b.strategy.id, "jitter_interval");
  // The parameters hold an "intervalMs" of 100 next to the base of 250, yet the interval above is
  // 250: for a jittered strategy it is taken from "baseMs".
  EXPECT_EQ(b.strategy.params, nlohmann::json::parse(R"({"intervalMs": 100, "baseMs": 250, "jitterMs": 120})"));
  EXPECT_EQ(b.intent_id, "jitter_click");
  // Reads the file back from disk, so the choice is shown to be saved and not merely held in
  // memory.
  EXPECT_EQ(load(dir_ / "config.json").behavior, b) << "saved";
}

TEST_F(IntentsTest, RefusesAnUnknownPresetAndChangesNothing) {
  use_language(LanguagePref::en_us);
  const AppConfig before = store_->snapshot();
  // Differs from a real id only in its capital letter, so ids are matched exactly.
  auto result = set_current_intent(*store_, "Steady_click");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "intent not found: Steady_click");
  EXPECT_EQ(store_->snapshot(), before);
  // No file at all means that the refusal comes before any save.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
}

// Which key counts depends on the strategy: "intervalMs" for the fixed one and "baseMs" for the
// jittered one, so 250 wins over 9. A negative or fractional number, parameters that are not an
// object, and an unknown strategy give no interval instead of a converted or guessed one.
TEST(IntentPresetTest, TakesTheIntervalFromTheStrategy) {
  struct Case {
    const char* id;
    const char* params;
    std::optional<std::uint64_t> interval;
  } cases[] = {
      {"fixed_interval", R"({"intervalMs": 200})", 200},
      {"jitter_interval", R"({"baseMs": 250, "intervalMs": 9})", 250},
      {"fixed_interval", R"({"intervalMs": -1})", std::nullopt},
      {"fixed_interval", R"({"intervalMs": 2.5})", std::nullopt},
      {"fixed_interval", R"([200])", std::nullopt},
      {"other", R"({"intervalMs": 200})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preset_interval(StrategyConfig{c.id, nlohmann::json::parse(c.params)}), c.interval) << c.params;
  }
  // A preset without a translation shows the English text passed in, even when the language is
  // Chinese.
  EXPECT_EQ(localize("unknown", Field::summary, "English", LanguagePref::zh_cn), "English");
  // Guards additions to the catalogue: a preset whose strategy does not parse fails here, with its
  // id in the message.
  for (const auto& preset : catalog()) EXPECT_TRUE(parse_strategy(preset.strategy)) << preset.id;
}

}  // namespace
}  // namespace velto::config::intents
