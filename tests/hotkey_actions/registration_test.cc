// Registration of the four hotkeys against a shortcut service that refuses chosen texts and a
// mouse hook fed by the test: what becomes live, what is reported and kept, and the rollback of a
// change whose new hotkey cannot be registered.
#include "hotkey_actions/registration.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/settings_store.h"
#include "hotkey/hotkey_string.h"
#include "hotkey_fixtures.h"
#include "platform/hotkeys.h"
#include "platform/virtual_keys.h"
#include "support/temp_dir.h"

namespace velto::hotkey_actions {
namespace {

using testing::FakeShortcuts;
using testing::ScriptedHooks;
using testing::SentEvents;

// Runs hotkey sets through a real HotkeyRegistry whose shortcut service and mouse hook are
// scripted. A test puts a set into the settings store, then start-up or apply_hotkeys reads it:
// keyboard texts go to the shortcuts, mouse texts into the binding slots. A hotkey that fails is
// sent as an event and also kept until it is taken. apply_hotkeys needs the previous set as well,
// to tell which hotkeys changed and what to roll back to. The four strings here go in the order
// start/stop, panic, record, toggle, and the compiler cannot notice a swap.
HotkeyConfig hotkeys(std::string start_stop, std::string panic, std::string record, std::string toggle) {
  return HotkeyConfig{std::move(start_stop), std::move(panic), std::move(record), std::move(toggle)};
}

class RegistrationTest : public ::testing::Test {
 protected:
  // The shortcuts and hooks come from their member initialisers, which run before this body, so
  // the registry can be given them here.
  RegistrationTest() {
    store = std::make_shared<config::SettingsStore>(dir.path() / "config.json", config::default_app_config());
    app.manage(store);
    app.manage(std::make_shared<HotkeyRegistry>(app, shortcuts, hooks));
  }
  // The shutdown runs in the destructor body, while the app, the hook and the event recorder still
  // exist.
  ~RegistrationTest() override { shutdown_hotkeys(app); }

  // Changes the live set under the store's lock and registers nothing; the test must still call
  // start-up or apply_hotkeys for it to take effect.
  void set_live(const HotkeyConfig& set) {
    auto held = config::lock(*store);
    held.live().preference.hotkeys = set;
  }
  MouseBindingSlots slots() { return registry(app).bindings()->slots(); }
  // Reads the failures from the recorded events, in the order sent. Unlike
  // take_hotkey_register_failures it empties nothing, so both can be checked in one test.
  std::vector<HotkeyRegisterFailure> sent_failures() {
    std::vector<HotkeyRegisterFailure> out;
    for (const auto& e : events.named(std::string(kRegisterFailedEvent))) {
      EXPECT_EQ(e.payload.size(), 2u);
      out.push_back({e.payload["hotkey"], e.payload["reason"]});
    }
    return out;
  }

  // Declared first and so destroyed last: the directory outlives the store whose file path lies in
  // it.
  velto::testing::TempDir dir;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  std::shared_ptr<config::SettingsStore> store;
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  std::shared_ptr<ScriptedHooks> hooks = std::make_shared<ScriptedHooks>();
  // Takes the app in its constructor, so it has to be declared after it.
  SentEvents events{app, {std::string(kRegisterFailedEvent)}};
};

TEST_F(RegistrationTest, TheDefaultSetRegistersFourShortcutsAndNoMouseBinding) {
  register_hotkeys_at_startup(app);
  // The fake lists its texts in sorted order, not in the order of registration: start/stop is F8,
  // yet CTRL+F8 comes first.
  EXPECT_EQ(shortcuts->registered(), (std::vector<std::string>{"CTRL+F8", "F2", "F8", "F9"}));
  EXPECT_EQ(slots(), MouseBindingSlots{});
  EXPECT_TRUE(take_hotkey_register_failures(app).empty());
  EXPECT_EQ(hooks->start_count(), 1) << "start-up starts the mouse hook whatever the hotkeys are";
  EXPECT_EQ(hooks->taken().back(), platform::FilteredPresses{}) << "but it takes no press";
}

TEST_F(RegistrationTest, AMouseButtonHotkeyGoesIntoItsSlotAndNotToTheShortcuts) {
  set_live(hotkeys("F8", "CTRL+F8", "F9", "ctrl + mouse_x1"));
  register_hotkeys_at_startup(app);
  EXPECT_EQ(shortcuts->registered(), (std::vector<std::string>{"CTRL+F8", "F8", "F9"}));
  MouseBindingSlots expected;
  // The slot index follows the hotkey's place in the set, so the toggle hotkey, fourth of four,
  // lands in slot 3 while slots 0 to 2 stay empty.
  expected[3] = MouseHotkeyBinding{"CTRL+MOUSE_X1", {.ctrl = true}, HotkeyAction::ToggleWindow, MouseButton::X1};
  EXPECT_EQ(slots(), expected) << "the live set is canonical";
  EXPECT_TRUE(take_hotkey_register_failures(app).empty());
}

TEST_F(RegistrationTest, ARefusedShortcutIsReportedSentAndKeptWhileTheOthersRegister) {
  shortcuts->refusals["CTRL+F8"] = "hotkey is already registered by another program";
  register_hotkeys_at_startup(app);
  EXPECT_EQ(shortcuts->registered(), (std::vector<std::string>{"F2", "F8", "F9"}));
  const std::vector<HotkeyRegisterFailure> expected = {
      {"CTRL+F8", "Failed to register panic hotkey: hotkey is already registered by another program"}};
  // The same record has to come out both ways, as an event for the page and from the kept list.
  EXPECT_EQ(sent_failures(), expected);
  EXPECT_EQ(take_hotkey_register_failures(app), expected);
  EXPECT_TRUE(take_hotkey_register_failures(app).empty()) << "taking empties the store";
}

TEST_F(RegistrationTest, ABlankKeyboardHotkeyFailsWithItsLabel) {
  // The set is passed in directly instead of through the live settings, so the blank texts reach
  // registration unchanged. The failure carries the text as given, two spaces included, and the
  // reason names the hotkey by its label.
  const auto failures = register_hotkeys(app, hotkeys("  ", "CTRL+F8", "", "F2"));
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].failure, (HotkeyRegisterFailure{"  ", "start/stop hotkey cannot be empty"}));
  EXPECT_EQ(failures[1].failure, (HotkeyRegisterFailure{"", "record hotkey cannot be empty"}));
  EXPECT_EQ(shortcuts->registered(), (std::vector<std::string>{"CTRL+F8", "F2"}));
}

// Built without the fixture because the hook must be set to fail and the table filled by hand
// first. No settings store is needed, since register_hotkeys gets its set as an argument.
TEST(RegistrationMouseHookTest, WhenTheHookCannotStartEachMouseHotkeyFailsAndTheTableKeepsItsBindings) {
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  auto hooks = std::make_shared<ScriptedHooks>();
  hooks->failure = "the mouse buttons are already grabbed by another program";
  auto shortcuts = std::make_shared<FakeShortcuts>();
  app.manage(std::make_shared<HotkeyRegistry>(app, shortcuts, hooks));
  MouseBindingSlots before;
  // A binding that the new set does not contain, so that finding it afterwards proves the failed
  // registration left the table alone.
  before[1] = MouseHotkeyBinding{"MOUSE_MIDDLE", {}, HotkeyAction::PanicStop, MouseButton::Middle};
  registry(app).bindings()->replace(before);

  const auto failures = register_hotkeys(app, hotkeys("MOUSE_RIGHT", "CTRL+F8", "F9", "SHIFT+MOUSE_X2"));
  std::vector<HotkeyRegisterFailure> got;
  for (const auto& f : failures) got.push_back(f.failure);
  // Both mouse hotkeys share one cause and so one reason: the listener's own message, not the
  // hook's text about the grabbed buttons.
  EXPECT_EQ(got, (std::vector<HotkeyRegisterFailure>{{"MOUSE_RIGHT", "Failed to install mouse hotkey listener"},
                                                     {"SHIFT+MOUSE_X2", "Failed to install mouse hotkey listener"}}));
  EXPECT_EQ(registry(app).bindings()->slots(), before);
  EXPECT_EQ(shortcuts->registered(), (std::vector<std::string>{"CTRL+F8", "F9"})) << "keyboard hotkeys unaffected";
  // A second try with one mouse hotkey gives one failure again, so the earlier failed start is not
  // forgotten.
  EXPECT_EQ(register_hotkeys(app, hotkeys("MOUSE_RIGHT", "CTRL+F8", "F9", "F2")).size(), 1u);
  EXPECT_EQ(hooks->start_count(), 0);
  shutdown_hotkeys(app);
}

TEST_F(RegistrationTest, AChangedHotkeyThatIsRefusedRollsBackToThePreviousSet) {
  register_hotkeys_at_startup(app);
  shortcuts->refusals["F7"] = "hotkey is already registered by another program";
  set_live(hotkeys("F7", "CTRL+F8", "F9", "F2"));
  // Start/stop went from F8 to F7 and F7 is refused. A changed hotkey that fails refuses the whole
  // change, and the set passed here is registered again.
  auto applied = apply_hotkeys(app, config::default_app_config().preference.hotkeys);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(),
            "failed to apply hotkeys: F7 (Failed to register start/stop hotkey: hotkey is already registered by another program)");
  EXPECT_EQ(shortcuts->registered(), (std::vector<std::string>{"CTRL+F8", "F2", "F8", "F9"})) << "the previous set is live";
  // The count runs over start-up, the refused change and the rollback together.
  EXPECT_EQ(shortcuts->unregister_calls, 2);
  // The record of F7 outlives the rollback, and the rollback itself adds none.
  EXPECT_EQ(take_hotkey_register_failures(app).size(), 1u);
}

TEST_F(RegistrationTest, AnUnchangedHotkeyThatFailsDoesNotRefuseTheChange) {
  register_hotkeys_at_startup(app);
  shortcuts->refusals["F9"] = "taken";
  set_live(hotkeys("F7", "CTRL+F8", "F9", "F2"));
  // F9 is the same in both sets, so its refusal is reported but does not undo the change. F7
  // replaces F8, and F9 drops out although it was live after start-up.
  EXPECT_TRUE(apply_hotkeys(app, config::default_app_config().preference.hotkeys));
  EXPECT_EQ(shortcuts->registered(), (std::vector<std::string>{"CTRL+F8", "F2", "F7"}));
  EXPECT_EQ(take_hotkey_register_failures(app),
            (std::vector<HotkeyRegisterFailure>{{"F9", "Failed to register record hotkey: taken"}}));
}

TEST_F(RegistrationTest, ARollbackThatFailsTooNamesThePreviousHotkey) {
  shortcuts->refusals["F7"] = "taken";
  shortcuts->refusals["F8"] = "gone";
  set_live(hotkeys("F7", "CTRL+F8", "F9", "F2"));
  auto applied = apply_hotkeys(app, config::default_app_config().preference.hotkeys);
  ASSERT_FALSE(applied);
  // The error names F8, the hotkey that could not be brought back, and not F7, which started the
  // rollback. F7 is found only in the kept records.
  EXPECT_EQ(applied.error(), "failed to apply hotkeys and rollback failed: F8 (Failed to register start/stop hotkey: gone)");
  EXPECT_EQ(take_hotkey_register_failures(app),
            (std::vector<HotkeyRegisterFailure>{{"F7", "Failed to register start/stop hotkey: taken"},
                                                {"F8", "Failed to register start/stop hotkey: gone"}}))
      << "both passes report, oldest first";
}

TEST_F(RegistrationTest, TheMouseHookTakesThePressesOfTheBoundButtonsAsTheHotkeysChange) {
  using platform::FilteredPresses;
  namespace vk = platform::vk;
  register_hotkeys_at_startup(app);
  struct Case {
    HotkeyConfig set;
    FilteredPresses taken;
    const char* covers;
  } cases[] = {
      {hotkeys("F8", "CTRL+F8", "F9", "ctrl + mouse_x1"), {.buttons = {{vk::kXButton1, platform::kModControl}}},
       "one mouse hotkey"},
      {hotkeys("MOUSE_LEFT", "SHIFT+SUPER+MOUSE_MIDDLE", "F9", "F2"),
       {.buttons = {{vk::kLButton, 0}, {vk::kMButton, platform::kModShift | platform::kModWin}}},
       "the left button's hold needs its press too"},
      {hotkeys("F8", "CTRL+F8", "F9", "F2"), {}, "back to keys only: every press let go"},
  };
  // Each step is compared with the set before it, so this must move on with the loop; otherwise a
  // later step would be judged against the wrong set.
  HotkeyConfig previous = hotkey::default_hotkeys();
  for (const auto& c : cases) {
    set_live(c.set);
    ASSERT_TRUE(apply_hotkeys(app, previous)) << c.covers;
    // Only the latest request counts, as each one replaces the presses taken before. In the second
    // case SUPER in the text becomes kModWin in the mask.
    EXPECT_EQ(hooks->taken().back(), c.taken) << c.covers;
    previous = c.set;
  }
  EXPECT_TRUE(take_hotkey_register_failures(app).empty());
}

TEST_F(RegistrationTest, AMousePressAnotherProgramHoldsFailsItsHotkeyAndTheChangeIsRolledBack) {
  register_hotkeys_at_startup(app);
  // Set after start-up, so the hook is already running and only the change of presses is refused.
  // That is why the reason below has the toggle label and the hook's own words, unlike a hook that
  // never started.
  hooks->taking_refused = "the mouse buttons are already grabbed by another program";
  set_live(hotkeys("F8", "CTRL+F8", "F9", "MOUSE_X1"));
  ::testing::internal::CaptureStderr();  // the rollback's release is refused as well
  auto applied = apply_hotkeys(app, hotkey::default_hotkeys());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(),
            "failed to apply hotkeys: MOUSE_X1 (Failed to register toggle window hotkey: the mouse buttons are already "
            "grabbed by another program)");
  EXPECT_EQ(slots(), MouseBindingSlots{}) << "the previous set, with no mouse hotkey, is live again";
  EXPECT_EQ(shortcuts->registered(), (std::vector<std::string>{"CTRL+F8", "F2", "F8", "F9"}));
}

TEST_F(RegistrationTest, ALiveSetThatFailsTheSetCheckIsReplacedByTheDefaults) {
  // F8 and f8 are the same hotkey once case is ignored. The clash discards the whole set, not just
  // one of the two.
  set_live(hotkeys("F8", "f8", "F9", "F2"));
  EXPECT_EQ(current_hotkeys(app), hotkey::default_hotkeys());
  // A valid set is kept and only rewritten in canonical form, here from "shift + a" to "SHIFT+A".
  set_live(hotkeys("shift + a", "CTRL+F8", "F9", "F2"));
  EXPECT_EQ(current_hotkeys(app).start_stop, "SHIFT+A");
}

TEST_F(RegistrationTest, ASendThatFailsStillKeepsTheRecord) {
  auto host = std::make_shared<framework::testing::FakeWindowHost>(std::make_shared<framework::testing::DeliveryLog>());
  host->add("new")->fail_with("page unreachable");
  app.set_window_host(host);
  ::testing::internal::CaptureStderr();
  // The window refuses the event, which is logged to stderr with the window's name; the record
  // must still be there to take, or the failure would be lost to the page.
  emit_register_failure(app, "F8", "why");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to emit hotkey register failed for F8: window new: page unreachable\n");
  EXPECT_EQ(take_hotkey_register_failures(app), (std::vector<HotkeyRegisterFailure>{{"F8", "why"}}));
}

}  // namespace
}  // namespace velto::hotkey_actions
