/*
 * Sends named commands with JSON arguments through run_framework_command, as a page would, and
 * checks the replies and the effect on a window. A command name is first checked against the
 * grants, then the window is looked up by the caller's label, and the outcome comes back through a
 * callback as a flag and JSON text. A fake window records the operations it receives, so the tests
 * can also show that a refused command never reached it.
 */
#include "framework/page_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "framework/app.h"
#include "framework/fake_native_window.h"

namespace velto::framework {
namespace {

class PageCommandsTest : public ::testing::Test {
 protected:
  PageCommandsTest() : app(AppOptions{"com.velto.test", {}}) {
    host = std::make_shared<Host>();
    window = std::make_shared<testing::FakeNativeWindow>("new");
    host->windows.push_back(window);
    app.set_window_host(host);
  }

  // The callback writes to a local variable, so these tests rely on the answer being given before
  // run_framework_command returns.
  Reply run(std::string_view name, nlohmann::json args = nlohmann::json::object(), std::string_view label = "new") {
    Reply reply;
    run_framework_command(app, AppInfo{"Velto", "0.1.22"}, name, args, label, [&](Reply r) { reply = std::move(r); });
    return reply;
  }

  struct Host : WindowHost {
    std::vector<std::shared_ptr<Window>> windows;
    // Returns null for an unknown label, which the page sees as "window not found".
    std::shared_ptr<Window> find(std::string_view label) override {
      for (auto& w : windows) {
        if (w->label() == label) return w;
      }
      return nullptr;
    }
    std::vector<std::shared_ptr<Window>> list() override { return windows; }
  };

  App app;
  std::shared_ptr<Host> host;
  std::shared_ptr<testing::FakeNativeWindow> window;
};

TEST_F(PageCommandsTest, CommandsOutsideTheGrantsAreRefusedBeforeAnythingRuns) {
  // The last name has the window prefix but no command after it, and must be refused like the
  // others.
  for (const char* name : {"plugin:window|hide", "plugin:window|show", "plugin:window|set_decorations",
                           "plugin:window|set_shadow", "plugin:window|set_focus", "plugin:window|set_ignore_cursor_events",
                           "plugin:global-shortcut|register", "plugin:updater|check", "plugin:window|"}) {
    Reply reply = run(name);
    EXPECT_FALSE(reply.ok) << name;
    // Errors are JSON too: the message is a quoted string, hence dump().
    EXPECT_EQ(reply.json, nlohmann::json("Command " + std::string(name) + " not allowed by ACL").dump());
  }
  EXPECT_TRUE(window->ops().empty());
}

TEST_F(PageCommandsTest, WindowCommandsActOnTheCallingWindow) {
  window->scale = 2.0;
  EXPECT_EQ(run("plugin:window|set_size", {{"width", 360}, {"height", 53}}), (Reply{true, "null"}));
  EXPECT_EQ(run("plugin:window|set_position", {{"x", -5}, {"y", 7}}), (Reply{true, "null"}));
  EXPECT_EQ(run("plugin:window|close"), (Reply{true, "null"}));
  // 360 by 53 at scale 2 becomes 720 by 106, while the position is passed on as given.
  EXPECT_EQ(window->ops(), (std::vector<std::string>{"set_size 720x106", "set_position -5,7", "close"}))
      << "the page sizes in CSS pixels, which the window doubles at scale 2";
  EXPECT_EQ(run("plugin:window|inner_position"), (Reply{true, R"({"x":10,"y":20})"}));
  EXPECT_EQ(run("plugin:window|scale_factor"), (Reply{true, "2.0"}));
}

TEST_F(PageCommandsTest, BadArgumentsAndMissingWindowsAreErrors) {
  EXPECT_EQ(run("plugin:window|set_size", {{"width", "wide"}, {"height", 1}}),
            (Reply{false, R"("invalid args for command set_size")"}));
  EXPECT_EQ(run("plugin:window|close", nlohmann::json::object(), "gone"), (Reply{false, R"("window not found")"}));
  // Makes the fake window's own close fail, which must reach the page as an error reply.
  window->fail_ops.insert("close");
  EXPECT_EQ(run("plugin:window|close"), (Reply{false, R"("close failed")"}));
}

TEST_F(PageCommandsTest, AppAndPathCommands) {
  EXPECT_EQ(run("plugin:app|version"), (Reply{true, R"("0.1.22")"}));
  EXPECT_EQ(run("plugin:path|join", {{"paths", {"/a", "b", "c.png"}}}), (Reply{true, R"("/a/b/c.png")"}));
  // One entry that is not a string makes the whole join fail.
  EXPECT_FALSE(run("plugin:path|join", {{"paths", {"/a", 3}}}).ok);
  Reply data = run("plugin:path|resolve_directory", {{"directory", "AppData"}});
  ASSERT_TRUE(data.ok) << data.json;
  // The rest of the path depends on the user's environment, so only the identifier is looked for.
  EXPECT_NE(data.json.find("com.velto.test"), std::string::npos);
  EXPECT_EQ(run("plugin:path|resolve_directory", {{"directory", "Home"}}), (Reply{false, R"("unknown directory Home")"}));
}

}  // namespace
}  // namespace velto::framework
