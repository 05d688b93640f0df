// The real program on the test X server (openbox running): its main window, its overlay, a second
// start, the page's first command through the bridge, and what setup leaves in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/compositor.h"
#include "e2e/page_reports.h"
#include "e2e/tray_host.h"
#include "e2e/velto_process.h"
#include "e2e/x_windows.h"
#include "support/eventually.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using velto::testing::Compositor;
using velto::testing::eventually;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::TrayHost;
using namespace velto::testing::x_windows;

// Every line of the day's log files in `folder`.
std::string log_text(const std::filesystem::path& folder) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

class ShellE2eTest : public ::testing::Test {
 protected:
  Display_ display;
  TempDir dir;
};

TEST_F(ShellE2eTest, MainWindowIsMappedUndecoratedAtItsSizeAndPlaceAndThePageCommandIsAnswered) {
  ASSERT_NE(display.get(), nullptr);
  VeltoProcess app(dir / "home");
  ASSERT_TRUE(app.wait_for_line("[Startup] main window mapped")) << app.output();
  ::Display* d = display.get();
  std::optional<Window> main;
  ASSERT_TRUE(eventually([&] { return (main = window_named(d, app.pid(), "Velto New")).has_value(); }));
  // The manifest's 680 x 106, centred across a 1920 x 1080 screen and 3/10 down it.
  EXPECT_TRUE(eventually([&] {
    Geometry g = geometry_of(d, *main);
    return g.viewable && g.x == 620 && g.y == 292 && g.width == 680 && g.height == 106;
  })) << geometry_of(d, *main).x << "," << geometry_of(d, *main).y << " " << geometry_of(d, *main).width << "x"
      << geometry_of(d, *main).height;
  // Undecorated: the window manager gives it no frame.
  auto extents = cardinals(d, *main, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  ASSERT_TRUE(extents.has_value());
  EXPECT_EQ(*extents, (std::vector<unsigned long>{0, 0, 0, 0}));
  // The page's root calls the back end through the bridge at start (the hotkey editor's capture
  // switch, get_platform, ...), and the first command is answered.
  auto first = app.wait_for_line("[Startup] first page command ");
  ASSERT_TRUE(first) << app.output();
  EXPECT_NE(first->find(" answered after "), std::string::npos) << *first;
}

TEST_F(ShellE2eTest, TheOverlayExistsHiddenWithoutACompositorAndSetupLogsTheStart) {
  ASSERT_NE(display.get(), nullptr);
  VeltoProcess app(dir / "home");
  ASSERT_TRUE(app.wait_for_line("[Startup] main window mapped")) << app.output();
  ::Display* d = display.get();
  std::optional<Window> overlay;
  ASSERT_TRUE(eventually([&] { return (overlay = window_named(d, app.pid(), "")).has_value(); }));
  // Transparent pixels would be drawn opaque without a compositing manager: it stays unmapped.
  EXPECT_FALSE(geometry_of(d, *overlay).viewable);
  // The log writer gathers lines for a moment before writing them.
  std::string text;
  EXPECT_TRUE(eventually([&] {
    text = log_text(dir / "home" / "data" / "com.velto.app" / "logs");
    return text.find("new_window_text_scale_compensation_applied") != std::string::npos;
  })) << text;
  auto start = text.find("\"app_start\"");
  ASSERT_NE(start, std::string::npos) << text;
  EXPECT_LT(start, text.find("new_window_text_scale_compensation_applied")) << "the start event comes first";
}

// The main window of `app` once it is shown, then iconified; nullopt when either does not happen.
std::optional<Window> iconified_main_window(::Display* d, VeltoProcess& app) {
  if (!app.wait_for_line("[Startup] main window mapped")) return std::nullopt;
  std::optional<Window> main;
  if (!eventually([&] { return (main = window_named(d, app.pid(), "Velto New")).has_value(); }) ||
      !eventually([&] { return geometry_of(d, *main).viewable; })) {
    return std::nullopt;
  }
  XIconifyWindow(d, *main, DefaultScreen(d));
  XSync(d, False);
  if (!eventually([&] { return !geometry_of(d, *main).viewable; })) return std::nullopt;
  return main;
}

TEST_F(ShellE2eTest, ASecondStartEndsAndBringsTheMainWindowBack) {
  ASSERT_NE(display.get(), nullptr);
  VeltoProcess first(dir / "home");
  ::Display* d = display.get();
  std::optional<Window> main = iconified_main_window(d, first);
  ASSERT_TRUE(main.has_value()) << first.output();

  VeltoProcess second(dir / "home", {"--from", "second start"});
  EXPECT_EQ(second.wait_exit(10s), 0) << second.output();
  EXPECT_TRUE(eventually([&] { return geometry_of(d, *main).viewable; }));
  EXPECT_TRUE(eventually([&] {
    auto active = cardinals(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active && !active->empty() && (*active)[0] == *main;
  }));
  EXPECT_FALSE(first.wait_exit(0ms).has_value()) << "the first instance keeps running";
}

// A local process that connects to the instance socket and stays silent, or sends its message a
// byte at a time, holds up neither a second start nor the event loop that brings the window back.
TEST_F(ShellE2eTest, SilentAndSlowLocalClientsHoldUpNeitherASecondStartNorTheWindows) {
  ASSERT_NE(display.get(), nullptr);
  const std::filesystem::path run = dir / "run";
  std::filesystem::create_directory(run);
  std::filesystem::permissions(run, std::filesystem::perms(0700));
  const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + run.string()};
  VeltoProcess first(dir / "home", {}, env);
  ::Display* d = display.get();
  std::optional<Window> main = iconified_main_window(d, first);
  ASSERT_TRUE(main.has_value()) << first.output();

  const char* display_name = std::getenv("DISPLAY");
  const std::filesystem::path socket_path = run / ("com.velto.app.instance-" + std::string(display_name ? display_name : ""));
  ASSERT_TRUE(std::filesystem::is_socket(socket_path)) << "the socket lies in the user's runtime folder";
  std::vector<int> clients;
  for (int i = 0; i < 17; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    clients.push_back(fd);
  }
  ASSERT_EQ(::send(clients.back(), "\x10", 1, MSG_NOSIGNAL), 1);  // the first byte of a length

  VeltoProcess second(dir / "home", {"--from", "second start"}, env);
  EXPECT_EQ(second.wait_exit(10s), 0) << second.output();
  EXPECT_TRUE(eventually([&] { return geometry_of(d, *main).viewable; }));
  for (int fd : clients) ::close(fd);
}

// The explicit test switch: a script run in both pages after the bridge, driving them through it.
// The main page waits for the overlay page to load, then runs the capture relay; every event either
// page hears is written to the console, which the program passes to standard output.
constexpr const char* kRelayScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  for (const name of ['fx-capture-open', 'fx-capture-close', 'fx-capture-rect', 'fx-capture-cancel']) {
    ipc.listen(name, (e) => log({ label: ipc.label, event: e.event, payload: e.payload }));
  }
  if (ipc.label === 'new') {
    setTimeout(async () => {
      const answers = [];
      answers.push(await ipc.invoke('show_fx_capture_overlay'));
      answers.push(await ipc.invoke('submit_fx_capture_rect', { rect: { x: 10, y: 20, w: 30, h: 40 } }));
      if (!window.E2E_KEEP_OVERLAY) answers.push(await ipc.invoke('hide_fx_capture_overlay'));
      log({ done: true, answers });
    }, 3000);
  }
)JS";

std::filesystem::path write_script(const std::filesystem::path& folder, const std::string& prefix) {
  std::filesystem::create_directories(folder);
  auto path = folder / "e2e.js";
  std::ofstream(path) << prefix << kRelayScript;
  return path;
}

std::vector<nlohmann::json> page_logs(const std::string& output) { return velto::testing::page_reports(output, "E2E"); }

std::vector<std::string> events_heard_by(const std::vector<nlohmann::json>& logs, const std::string& label) {
  std::vector<std::string> events;
  for (const auto& log : logs) {
    if (log.value("label", "") == label) events.push_back(log["event"].get<std::string>() + " " + log["payload"].dump());
  }
  return events;
}

TEST_F(ShellE2eTest, TheCaptureRelayRunsFromTheRealPageThroughTheBridgeToBothPages) {
  auto script = write_script(dir / "script", "");
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"done\"", 30s)) << app.output();
  std::vector<nlohmann::json> logs;
  EXPECT_TRUE(eventually([&] {
    logs = page_logs(app.output());
    return events_heard_by(logs, "new").size() >= 5 && events_heard_by(logs, "fx_overlay").size() >= 5;
  }, 10s)) << app.output();
  // Submitted without imageRef right after the opening, the rectangle waited for the opening's
  // desktop snapshot, and carries it on.
  nlohmann::json image_ref;
  for (const auto& log : logs) {
    if (log.value("event", "") == "fx-capture-rect") image_ref = log["payload"]["imageRef"];
  }
  ASSERT_TRUE(image_ref.is_string()) << app.output();
  const std::filesystem::path snapshot = image_ref.get<std::string>();
  EXPECT_EQ(snapshot.parent_path().filename(), "captures");
  EXPECT_EQ(snapshot.extension(), ".png");
  EXPECT_TRUE(std::filesystem::exists(snapshot));
  const std::vector<std::string> expected{
      "fx-capture-open {}", "fx-capture-close {}",
      R"(fx-capture-rect {"h":40,"imageRef":)" + image_ref.dump() + R"(,"w":30,"x":10,"y":20})", "fx-capture-close {}",
      "fx-capture-cancel {}"};
  EXPECT_EQ(events_heard_by(logs, "new"), expected);
  EXPECT_EQ(events_heard_by(logs, "fx_overlay"), expected);
  for (const auto& log : logs) {
    if (log.contains("done")) {
      EXPECT_EQ(log["answers"], (nlohmann::json{nullptr, nullptr, nullptr}));
    }
  }
}

// Messages as a page can post them past the bridge's invoke, with a key given twice: the command's
// reader sees both and refuses, as it refuses the same text anywhere else.
TEST_F(ShellE2eTest, AKeyGivenTwiceInACommandsArgumentsIsRefusedByItsReader) {
  std::filesystem::create_directories(dir / "script");
  const auto script = dir / "script" / "e2e.js";
  std::ofstream(script) << R"JS(
    if (window.__VELTO_IPC__.label === 'new') {
      const post = (text) => window.webkit.messageHandlers.velto.postMessage(text).then((reply) => JSON.parse(reply));
      (async () => {
        const answers = [];
        answers.push(await post('{"cmd":"stop_runtime_task","args":{"source":"a","source":"b"}}'));
        answers.push(await post('{"cmd":"push_recording_event","args":{"event":{"eventType":"x","ts":"t","timeMs":1,"eventType":"y"}}}'));
        answers.push(await post('{"cmd":"stop_runtime_task","args":{"source":"a"}}'));
        console.log('DUPLICATES ' + JSON.stringify(answers));
      })();
    }
  )JS";
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  std::vector<nlohmann::json> reports;
  ASSERT_TRUE(eventually([&] {
    reports = velto::testing::page_reports(app.output(), "DUPLICATES");
    return !reports.empty();
  }, 30s)) << app.output();
  EXPECT_EQ(reports[0], (nlohmann::json{
                         {{"ok", false}, {"value", "invalid args `source` for command `stop_runtime_task`: duplicate field `source`"}},
                         {{"ok", false},
                          {"value", "invalid args `event` for command `push_recording_event`: duplicate field `eventType`"}},
                         {{"ok", true}, {"value", nullptr}},
                     }));
}

TEST_F(ShellE2eTest, WithACompositorTheOverlayCoversTheScreenAndLetsClicksAndPixelsThrough) {
  ::Display* d = display.get();
  ASSERT_NE(d, nullptr);
  Compositor compositor(d);
  ASSERT_TRUE(compositor.running());
  // A red window beneath, clear of the main window; it records the clicks it gets.
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0xff0000;
  attributes.event_mask = ButtonPressMask;
  Window below = XCreateWindow(d, DefaultRootWindow(d), 100, 600, 300, 200, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = 100;
  hints.y = 600;
  hints.width = 300;
  hints.height = 200;
  XSetWMNormalHints(d, below, &hints);
  XMapWindow(d, below);
  XSync(d, False);

  auto script = write_script(dir / "script", "window.E2E_KEEP_OVERLAY = true;\n");
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"done\"", 30s)) << app.output();
  std::optional<Window> overlay;
  ASSERT_TRUE(eventually([&] { return (overlay = window_named(d, app.pid(), "")).has_value(); }));
  EXPECT_TRUE(eventually([&] {
    Geometry g = geometry_of(d, *overlay);
    return g.viewable && g.x == 0 && g.y == 0 && g.width == 1920 && g.height == 1080;
  })) << "after the capture the overlay stays shown over the whole primary monitor";
  // The overlay is a real page drawn by the compositor, with nothing of its own to look for on the
  // screen: the pause gives it a frame. Were it drawn opaque later than this, the pixel below would
  // still read red, so a loaded machine can only make the check weaker, never make it fail.
  std::this_thread::sleep_for(500ms);

  XImage* image = XGetImage(d, DefaultRootWindow(d), 250, 700, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(XGetPixel(image, 0, 0) & 0xffffff, 0xff0000u) << "the window beneath shows unchanged";
  XDestroyImage(image);

  XSelectInput(d, below, ButtonPressMask);
  XTestFakeMotionEvent(d, -1, 250, 700, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  XEvent event;
  EXPECT_TRUE(eventually([&] { return XCheckTypedWindowEvent(d, below, ButtonPress, &event) == True; }, 3s))
      << "the click went through the overlay to the window beneath";
  XDestroyWindow(d, below);
  XSync(d, False);
}

void click(::Display* d, int x, int y, unsigned button) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
}

// A viewable window of `pid` other than `except` whose size fits the predicate.
template <class F>
std::optional<Window> viewable_window(::Display* d, pid_t pid, const std::vector<Window>& except, F fits) {
  for (Window w : windows_of(d, pid)) {
    if (std::find(except.begin(), except.end(), w) != except.end()) continue;
    Geometry g = geometry_of(d, w);
    if (g.viewable && fits(g)) return w;
  }
  return std::nullopt;
}

TEST_F(ShellE2eTest, TheTrayIconBringsTheMainWindowBackAndItsMenuEndsTheProgram) {
  ::Display* d = display.get();
  ASSERT_NE(d, nullptr);
  TrayHost tray(d);
  ASSERT_TRUE(tray.running());
  // A session bus without a StatusNotifier watcher: the XEmbed status icon is taken.
  velto::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  auto script = dir / "script" / "tray.js";
  std::filesystem::create_directories(script.parent_path());
  std::ofstream(script) << R"JS(
    const ipc = window.__VELTO_IPC__;
    if (ipc.label === 'new') setTimeout(async () => {
      await ipc.invoke('minimize_to_tray');
      console.log('E2E ' + JSON.stringify({ done: true }));
    }, 1000);
  )JS";
  VeltoProcess app(dir / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string(),
                    "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"done\"", 30s)) << app.output();
  // The tree walk can miss a window while others come and go; look again until it is seen.
  std::optional<Window> main;
  ASSERT_TRUE(eventually([&] {
    main = window_named(d, app.pid(), "Velto New");
    return main.has_value();
  }));
  EXPECT_TRUE(eventually([&] { return !geometry_of(d, *main).viewable; })) << "hidden to the tray";

  std::optional<Window> icon;
  ASSERT_TRUE(eventually([&] {
    icon = viewable_window(d, app.pid(), {*main}, [](const Geometry& g) { return g.width <= 64 && g.height <= 64; });
    return icon.has_value();
  })) << "the icon is embedded in the tray host";
  Geometry at = geometry_of(d, *icon);
  click(d, at.x + static_cast<int>(at.width / 2), at.y + static_cast<int>(at.height / 2), 1);
  EXPECT_TRUE(eventually([&] { return geometry_of(d, *main).viewable; })) << "a left click shows the main window";

  // The menu opens on the left click too; close it, then open it with the right button.
  const auto menu_shown = [&] {
    return viewable_window(d, app.pid(), {*main, *icon},
                           [](const Geometry& g) { return g.width > 30 && g.width < 600 && g.height < 200; });
  };
  EXPECT_TRUE(eventually([&] { return menu_shown().has_value(); })) << "the left click opens the menu";
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), False, CurrentTime);
  XSync(d, False);
  EXPECT_TRUE(eventually([&] { return !menu_shown().has_value(); })) << "Escape closes the menu";
  click(d, at.x + static_cast<int>(at.width / 2), at.y + static_cast<int>(at.height / 2), 3);
  std::optional<Window> menu;
  ASSERT_TRUE(eventually([&] {
    menu = menu_shown();
    return menu.has_value();
  })) << "the menu opens";
  Geometry m = geometry_of(d, *menu);
  // A GTK menu takes a release that comes soon after it popped up for the end of the click that
  // opened it: the pause is that gap in real time, and a loaded machine only makes it longer.
  std::this_thread::sleep_for(300ms);
  click(d, m.x + static_cast<int>(m.width / 2), m.y + static_cast<int>(m.height / 2), 1);
  EXPECT_EQ(app.wait_exit(10s), 0) << "its one item ends the program";
}

TEST_F(ShellE2eTest, WithoutADisplayBuildingTheApplicationFailsWithExitCode101) {
  // glibc's putenv removes a variable given without "=".
  VeltoProcess app(dir / "home", {}, {"DISPLAY"});
  EXPECT_EQ(app.wait_exit(20s), 101);
  EXPECT_EQ(app.output(), "error while building the application: cannot open display: (DISPLAY is not set)\n");
}

// With the switch on, each trace record the program sends is echoed: the sink's "[Trace]" lines on
// standard error and the listener's line on standard output. A capture_template call from the page
// sends the records here.
TEST_F(ShellE2eTest, TheTraceEchoListensAndPrintsOnlyForTheSwitchValues) {
  struct Case {
    const char* value;
    bool on;
  };
  const std::string script_text = R"JS(
    const ipc = window.__VELTO_IPC__;
    if (ipc.label === 'new') {
      ipc.invoke('capture_template', { input: { rect: { x: 0, y: 0, w: 8, h: 8 } } })
        .then(() => 'answered', () => 'refused')
        .then((how) => console.log('E2E ' + JSON.stringify({ traced: how })));
    }
  )JS";
  for (const Case& c : {Case{"TrUe", true}, Case{"1", true}, Case{"yes", false}, Case{"true ", false}}) {
    SCOPED_TRACE(c.value);
    TempDir home;
    std::filesystem::create_directories(home / "script");
    const auto script = home / "script" / "e2e.js";
    std::ofstream(script) << script_text;
    VeltoProcess app(home / "home", {},
                     {std::string("TRACE_EVENT_LOG=") + c.value, "VELTO_PAGE_CONSOLE=1",
                      "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
    ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"traced\"")) << app.output();
    const std::string output = app.output();
    const auto has = [&](const std::string& text) { return output.find(text) != std::string::npos; };
    EXPECT_EQ(has("Step 1: trace-event listener registered\n"), c.on) << output;
    EXPECT_EQ(has("[Trace] Attempting to emit trace-event: tool.invoke for run_id: "), c.on) << output;
    EXPECT_EQ(has("[Trace] Successfully emitted trace-event via app handle\n"), c.on) << output;
    EXPECT_EQ(has("[UI observability] trace-event received\n"), c.on) << output;
  }
}

}  // namespace
