// The validated update: checks and messages, all-or-nothing, saving, and set_config's hotkey
// re-registration, rollback and event.
#include "config/update.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/config_file.h"
#include "support/temp_dir.h"

namespace velto::config {
namespace {

// Reads in binary mode so that line ends are compared as stored. A missing file gives an empty
// string and no error.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps its own copies of the name and the payload, because the views passed in need not stay
// valid after the call. It reports success each time, so a failing emitter is not covered here.
class RecordingEmitter : public framework::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload) override {
    events.emplace_back(event, payload);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> events;
};

// Refuses each call and keeps the argument, which is the set of hotkeys in force before the
// change. That is what a real applier would need to know which registrations to replace.
class FailingHotkeys : public HotkeyApplier {
 public:
  std::expected<void, std::string> apply_hotkeys(const hotkey::HotkeyConfig& previous) override {
    calls.push_back(previous);
    return std::unexpected(std::string("failed to apply hotkeys: F7 (already registered)"));
  }
  std::vector<hotkey::HotkeyConfig> calls;
};

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    AppConfig initial = default_app_config();
    // Sets the language outright, so the document in these tests does not depend on the default
    // one.
    initial.preference.language = LanguagePref::en_us;
    // Only the static lock is present. The merge test relies on this to show that a patch for
    // another part leaves the lock alone.
    initial.behavior.mode_state = ModeState{std::nullopt, ModeStateStaticLock{TargetSpec{}}, std::nullopt};
    // The file and the store start from the same document, so later checks can compare both with
    // their earlier state. EXPECT is used because gtest's ASSERT macros cannot be used in a
    // constructor.
    EXPECT_TRUE(save(path_, initial));
    store_ = std::make_unique<SettingsStore>(path_, initial);
  }

  // The value call throws if the JSON does not fit the patch record. A mistake in a test's input
  // therefore cannot pass for a refusal by apply_patch.
  static ConfigPatch behavior(const char* json) {
    return ConfigPatch{json_record::read_value<PartialBehaviorConfig>(nlohmann::json::parse(json)).value(), std::nullopt};
  }
  static ConfigPatch preference(const char* json) {
    return ConfigPatch{std::nullopt, json_record::read_value<PartialPreferenceConfig>(nlohmann::json::parse(json)).value()};
  }

  velto::testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "config.json";
  std::unique_ptr<SettingsStore> store_;
};

TEST_F(UpdateTest, RefusesEachOutOfBoundsValueWithItsMessage) {
  // The limits sit right beside accepted values: 19 fails where 20 passes, and 1.0001 fails where
  // 1 passes. Strategy patches are merged before they are checked. Parameters without an id are
  // judged as the stored fixed_interval, and the id jitter_interval without parameters meets the
  // stored ones, which have no baseMs.
  struct Case {
    const char* behavior;
    const char* error;
  } cases[] = {
      {R"({"intervalMs": 19})", "RateLimitExceeded: interval_ms 19 below safety floor 20"},
      {R"({"intervalMs": 50, "runtimeRetryMax": 0})", "runtime_retry_max must be greater than 0"},
      {R"({"maxDurationMs": 0})", "max_duration_ms must be greater than 0"},
      {R"({"runtimeLocateThreshold": 1.0001})", "runtime_locate_threshold must be between 0 and 1"},
      {R"({"runtimeLocateThreshold": -0.0001})", "runtime_locate_threshold must be between 0 and 1"},
      {R"({"runtimeLocateThreshold": 1e39})", "runtime_locate_threshold must be between 0 and 1"},
      {R"({"runtimeFallbackStages": ["LOWER_THRESHOLD"]})", "runtime_fallback_stages only supports lower_threshold"},
      {R"({"runtimeFallbackStages": ["lower_threshold "]})", "runtime_fallback_stages only supports lower_threshold"},
      {R"({"runtimeThresholdFloor": 1.5})", "runtime_threshold_floor must be between 0 and 1"},
      {R"({"runtimeVoteRadiusPx": 0})", "runtime_vote_radius_px must be greater than 0"},
      {R"({"runtimeVoteMinVotes": 0})", "runtime_vote_min_votes must be greater than 0"},
      {R"({"runtimeTrackingTickMs": 0})", "runtime_tracking_tick_ms must be greater than 0"},
      {R"({"runtimeTrackingLocalRadiusPx": -1})", "runtime_tracking_local_radius_px must be greater than 0"},
      {R"({"runtimeTrackingLocalRadiusPx": 0})", "runtime_tracking_local_radius_px must be greater than 0"},
      {R"({"runtimeHitDedupGridPx": 0})", "runtime_hit_dedup_grid_px must be greater than 0"},
      {R"({"strategy": {"params": {"intervalMs": 10}}})", "invalid strategy: invalid params: interval_ms 10 below MIN_INTERVAL_MS 20"},
      {R"({"strategy": {"id": "jitter_interval"}})",
       "invalid strategy: invalid params: jitter_interval parse failed: missing field `baseMs`"},
      {R"({"strategy": {"id": "burst"}})", "invalid strategy: not found: burst"},
      // Only the first failing field is reported.
      {R"({"runtimeVoteMinVotes": 0, "intervalMs": 5})", "RateLimitExceeded: interval_ms 5 below safety floor 20"},
  };
  // One copy serves for the whole table, because a refused patch must leave no trace. If a case
  // did change something, the later ones would also fail against it.
  const AppConfig before = store_->snapshot();
  const std::string file = read_bytes(path_);
  for (const auto& c : cases) {
    auto result = apply_patch(*store_, behavior(c.behavior));
    ASSERT_FALSE(result) << c.behavior;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(store_->snapshot(), before) << c.behavior;
    // The file is compared as well as the store, so a save made before the checks would be noticed
    // even if the memory were put back.
    EXPECT_EQ(read_bytes(path_), file) << c.behavior;
  }
}

TEST_F(UpdateTest, AppliesAcceptedValuesAndSavesThem) {
  // These are the inclusive ends of the ranges: 20 for the interval, 1 and 0 for the two
  // thresholds. A repeated fallback stage is kept twice. A tracking duration of 0 ends up as no
  // limit, unlike maxDurationMs, where 0 is refused and null removes the limit.
  auto result = apply_patch(*store_, behavior(R"({"intervalMs": 20, "maxDurationMs": null, "runtimeLocateThreshold": 1,)"
                                              R"( "runtimeThresholdFloor": 0, "runtimeFallbackStages": ["lower_threshold", "lower_threshold"],)"
                                              R"( "runtimeTrackingMaxDurationMs": 0, "runtimeHitDedupGridPx": 1, "intentId": "x"})"));
  ASSERT_TRUE(result) << result.error();
  const BehaviorConfig& b = result->behavior;
  EXPECT_EQ(b.interval_ms, 20u);
  EXPECT_FALSE(b.max_duration_ms);
  EXPECT_EQ(b.runtime_locate_threshold, 1.0f);
  EXPECT_EQ(b.runtime_fallback_stages.size(), 2u);
  EXPECT_FALSE(b.runtime_tracking_max_duration_ms);
  EXPECT_EQ(b.intent_id, "x");
  EXPECT_EQ(store_->snapshot(), *result);
  // The file holds the indented layout of the very document that was returned, while the event
  // sent by set_config uses the compact one.
  EXPECT_EQ(read_bytes(path_), json_record::to_text(*result, json_record::Layout::indented));

  // An explicit null removes the intentId set by the patch before. Leaving the key out would have
  // kept "x".
  auto cleared = apply_patch(*store_, behavior(R"({"intentId": null, "maxDurationMs": 1, "runtimeFallbackStages": [], "templateSets": []})"));
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->behavior.intent_id);
  EXPECT_EQ(cleared->behavior.max_duration_ms, 1u);
  EXPECT_TRUE(cleared->behavior.runtime_fallback_stages.empty());
}

TEST_F(UpdateTest, MergesStrategyParametersAndModeStateParts) {
  auto jitter = apply_patch(*store_, behavior(R"({"strategy": {"id": "jitter_interval", "params": {"baseMs": 250, "jitterMs": 120}}})"));
  ASSERT_TRUE(jitter) << jitter.error();
  // The parameters are merged key by key, so the intervalMs of the old strategy stays beside the
  // new ones. The jitter parser ignores it, but it is saved with the rest.
  EXPECT_EQ(jitter->behavior.strategy.params, nlohmann::json::parse(R"({"intervalMs": 100, "baseMs": 250, "jitterMs": 120})"));

  auto track = apply_patch(*store_, behavior(R"({"modeState": {"dynamicTrack": {"templateSetId": "default"}}})"));
  ASSERT_TRUE(track);
  ASSERT_TRUE(track->behavior.mode_state->static_lock) << "a part the patch does not give stays";
  EXPECT_EQ(track->behavior.mode_state->dynamic_track->template_set_id, "default");

  // The merge goes one level deep. The object under b is replaced as a whole, so x is gone and not
  // joined with y.
  EXPECT_EQ(merge_json(nlohmann::json{{"a", 1}, {"b", {{"x", 1}}}}, nlohmann::json{{"b", {{"y", 2}}}, {"c", 3}}),
            (nlohmann::json{{"a", 1}, {"b", {{"y", 2}}}, {"c", 3}}));
  // When either side is not an object there are no keys to merge, and the patch takes the place of
  // the stored value. A null base works the same way.
  EXPECT_EQ(merge_json(nlohmann::json{{"a", 1}}, nlohmann::json::array({1})), nlohmann::json::array({1}));
  EXPECT_EQ(merge_json(nullptr, nlohmann::json{{"a", 1}}), (nlohmann::json{{"a", 1}}));
}

TEST_F(UpdateTest, EmptyModeStateMakesAnAbsentOnePresent) {
  // A patch with no fields is accepted and is not an error.
  ASSERT_TRUE(apply_patch(*store_, behavior(R"({})")));
  // A second store with the default document is needed, since the fixture's own already has a mode
  // state. An empty object in the patch creates one with three absent parts, which differs from
  // having none.
  SettingsStore bare(path_, default_app_config());
  auto result = apply_patch(bare, behavior(R"({"modeState": {}})"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->behavior.mode_state, ModeState{});
}

TEST_F(UpdateTest, ChecksAllFourHotkeysWhenOneChanges) {
  // F9 already belongs to another of the default hotkeys, so a change to startStop alone can clash
  // with a key the patch never mentions.
  auto conflict = apply_patch(*store_, preference(R"({"hotkeys": {"startStop": "F9"}})"));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "hotkey conflicts detected");
  // "ctrl" is only a modifier, so there is no key to go with it.
  auto bad = apply_patch(*store_, preference(R"({"hotkeys": {"toggleWindow": "ctrl"}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "hotkey key is missing");

  // The hotkey is stored in its canonical upper case form, not as typed. Later comparisons with
  // the stored hotkeys depend on that.
  auto lower = apply_patch(*store_, preference(R"({"theme": "dark", "hotkeys": {"startStop": "shift+f7"}})"));
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->preference.hotkeys.start_stop, "SHIFT+F7");
  EXPECT_EQ(lower->preference.theme, ThemePref::dark);
}

TEST_F(UpdateTest, AFailedSaveLeavesTheLiveDocument) {
  // A folder at the save path makes the write fail after the patch has passed its checks. The live
  // document must be replaced only once the save has worked; otherwise memory would show 500 while
  // nothing was stored.
  std::filesystem::create_directory(dir_ / "blocked");
  SettingsStore store(dir_ / "blocked", store_->snapshot());
  auto result = apply_patch(store, behavior(R"({"intervalMs": 500})"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to write config: Is a directory (os error 21)");
  EXPECT_EQ(store.snapshot().behavior.interval_ms, 100u);
}

TEST_F(UpdateTest, SetConfigAnnouncesEveryChange) {
  RecordingEmitter events;
  NoHotkeyRegistration hotkeys;
  // A call without any patch still succeeds and still sends an event, which is why two are
  // expected further down and the change is found at index 1.
  auto unchanged = set_config(*store_, events, hotkeys, std::nullopt, std::nullopt);
  ASSERT_TRUE(unchanged);
  auto changed = set_config(*store_, events, hotkeys,
                            json_record::read_value<PartialBehaviorConfig>(nlohmann::json{{"intervalMs", 250}}).value(), std::nullopt);
  ASSERT_TRUE(changed);
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[1].first, "config-updated");
  // The payload is the whole document in compact form, not just the fields that changed.
  EXPECT_EQ(events.events[1].second, json_record::to_text(*changed));
  EXPECT_NE(events.events[1].second.find(R"("intervalMs":250,)"), std::string::npos);

  auto refused = set_config(*store_, events, hotkeys,
                            json_record::read_value<PartialBehaviorConfig>(nlohmann::json{{"intervalMs", 5}}).value(), std::nullopt);
  EXPECT_FALSE(refused);
  EXPECT_EQ(events.events.size(), 2u) << "no event for a refused change";
}

TEST_F(UpdateTest, SetConfigUndoesTheWholeChangeWhenHotkeysCannotBeRegistered) {
  RecordingEmitter events;
  FailingHotkeys hotkeys;
  const AppConfig before = store_->snapshot();
  const std::string file = read_bytes(path_);

  // The patch changes the interval together with a hotkey. The hotkeys are applied after the
  // document has been updated and saved, so their failure must also undo the interval, in memory
  // and in the file.
  auto result = set_config(*store_, events, hotkeys,
                           json_record::read_value<PartialBehaviorConfig>(nlohmann::json{{"intervalMs", 300}}).value(),
                           json_record::read_value<PartialPreferenceConfig>(nlohmann::json::parse(R"({"hotkeys": {"startStop": "F7"}})")).value());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to apply hotkeys: F7 (already registered)");
  ASSERT_EQ(hotkeys.calls.size(), 1u);
  // The applier receives the old hotkeys, not the new F7, and is called once: the rollback does
  // not call it again.
  EXPECT_EQ(hotkeys.calls[0], before.preference.hotkeys);
  EXPECT_EQ(store_->snapshot(), before);
  EXPECT_EQ(read_bytes(path_), file);
  EXPECT_TRUE(events.events.empty());

  // Unchanged hotkeys (canonical form equal to the stored one) are not re-registered.
  auto same = set_config(*store_, events, hotkeys, std::nullopt,
                         json_record::read_value<PartialPreferenceConfig>(nlohmann::json::parse(R"({"hotkeys": {"startStop": "f8"}})")).value());
  // Success shows that the applier was not called, since this one refuses each call. "f8" becomes
  // F8 before the comparison and so equals the stored key.
  ASSERT_TRUE(same);
  EXPECT_EQ(hotkeys.calls.size(), 1u);
}

TEST(PartialRecordsTest, ReadsTheThreeStatesAndTheirErrors) {
  // Keys that differ in case or are unknown are ignored, so the 1 under "IntervalMs" does not
  // disturb the 250.
  auto only_interval = json_record::read_value<PartialBehaviorConfig>(nlohmann::json{{"intervalMs", 250}, {"IntervalMs", 1}, {"fontSize", 3}});
  ASSERT_TRUE(only_interval);
  EXPECT_EQ(only_interval->interval_ms, 250u);
  // A field that can be cleared has three states: left out means unchanged, null means cleared,
  // and a value sets it.
  EXPECT_TRUE(only_interval->max_duration_ms.unchanged());
  EXPECT_FALSE(only_interval->strategy);

  // Null has two meanings in a patch. For the four fields that can be cleared it asks for their
  // removal, and for a field such as the interval it is the same as giving nothing. The array
  // needs its 24 places filled, so null is also how a position is skipped.
  auto nulls = json_record::read_value<PartialBehaviorConfig>(nlohmann::json(std::vector<std::nullptr_t>(24, nullptr)));
  ASSERT_TRUE(nulls);
  EXPECT_TRUE(nulls->max_duration_ms.cleared());
  EXPECT_TRUE(nulls->runtime_tracking_max_duration_ms.cleared());
  EXPECT_TRUE(nulls->target_meta.cleared());
  EXPECT_TRUE(nulls->intent_id.cleared());
  EXPECT_FALSE(nulls->interval_ms);

  auto threshold = json_record::read_value<PartialBehaviorConfig>(nlohmann::json{{"runtimeLocateThreshold", 1}});
  EXPECT_EQ(threshold->runtime_locate_threshold, 1.0f);
  // The theme and the hotkeys cannot be removed, so null leaves them as they are. In the full
  // settings record null hotkeys are an error instead.
  auto theme = json_record::read_value<PartialPreferenceConfig>(nlohmann::json{{"theme", nullptr}, {"hotkeys", nullptr}});
  ASSERT_TRUE(theme);
  EXPECT_FALSE(theme->theme);
  EXPECT_FALSE(theme->hotkeys);

  // Lengths of 23 and 25 enclose the accepted 24 and have different texts. A patch is as strict
  // about types as the full record: 100.0 is not an integer. The short array in the last case is
  // the nested strategy's, so the error names that record and not the outer one.
  struct Case {
    nlohmann::json value;
    const char* error;
  } cases[] = {
      {nlohmann::json(std::vector<std::nullptr_t>(23, nullptr)), "invalid length 23, expected struct PartialBehaviorConfig with 24 elements"},
      {nlohmann::json(std::vector<std::nullptr_t>(25, nullptr)), "invalid length 25, expected fewer elements in array"},
      {nlohmann::json{{"intervalMs", -5}}, "invalid value: integer `-5`, expected u64"},
      {nlohmann::json{{"intervalMs", 12.5}}, "invalid type: floating point `12.5`, expected u64"},
      {nlohmann::json{{"intervalMs", 100.0}}, "invalid type: floating point `100.0`, expected u64"},
      {nlohmann::json{{"runtimeVoteRadiusPx", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
      {nlohmann::json{{"strategy", nlohmann::json::array({nullptr})}}, "invalid length 1, expected struct PartialStrategyConfig with 2 elements"},
  };
  for (const auto& c : cases) {
    auto read = json_record::read_value<PartialBehaviorConfig>(c.value);
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error().text(), c.error);
  }
  // The nested record is held to its full length of 4 although its parts may be null, and the same
  // goes for the empty preference array below.
  auto hotkeys = json_record::read_value<PartialPreferenceConfig>(nlohmann::json::parse(R"({"hotkeys": [null, null, null]})"));
  ASSERT_FALSE(hotkeys);
  EXPECT_EQ(hotkeys.error().text(), "invalid length 3, expected struct PartialHotkeyConfig with 4 elements");
  auto prefs = json_record::read_value<PartialPreferenceConfig>(nlohmann::json::parse("[]"));
  ASSERT_FALSE(prefs);
  EXPECT_EQ(prefs.error().text(), "invalid length 0, expected struct PartialPreferenceConfig with 4 elements");
}

}  // namespace
}  // namespace velto::config
