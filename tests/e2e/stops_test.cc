// Stops that must act at once whatever else the program waits for: the panic hotkey, the start/stop
// hotkey and stop_click during Auto Click while a hundred feedback requests wait on a loopback
// server that never answers, and the panic during a keyboard-hook diagnosis asked to run for ever.
// The real program, its real page bridge, real X input; the clicks land on a helper window that
// reports each press with the X server's time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/server_clock.h"
#include "e2e/velto_process.h"
#include "e2e/window_presses.h"
#include "platform/windows.h"
#include "support/front_window.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
using velto::testing::presses;
namespace fs = std::filesystem;

// The page: once the pointer rests at the plan's point, sends the plan's feedback requests without
// waiting for them, runs the diagnosis when asked (logging its answer), then starts Auto Click;
// with the plan's stop "stop_click" it stops the run itself at the first move of the pointer after
// its third click. With the stop "hotkey" the page's own store starts and stops the run on the
// start/stop hotkey, as for a user, and this script only watches the click status after the third
// click until the run has stopped.
constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  const call = (name, args) => ipc.invoke(name, args).then((v) => ({ value: v }), (e) => ({ error: e }));
  if (ipc.label === 'new') {
    const plan = window.E2E_PLAN;
    let clicks = 0;
    ipc.listen('click_fx', async () => {
      log({ click_fx: ++clicks });
      if (plan.stop === 'stop_click' && clicks === 3) {
        // The user's stop is the test's: a move of the pointer, at a time the test reads on the X
        // server's clock. Stopping on the third click itself would leave the stop's moment unknown,
        // since the page hears of a click late on a busy machine.
        for (;;) {
          const p = await ipc.invoke('get_cursor_position');
          if (p.x !== plan.x || p.y !== plan.y) break;
        }
        log({ stopped: await call('stop_click', { source: 'e2e' }) });
      }
      if (plan.stop === 'hotkey' && clicks === 3) {
        for (;;) {
          const status = await call('get_status');
          if (status.value && status.value.status !== 'Running') return log({ stopped: status });
        }
      }
    });
    (async () => {
      log({ ready: true });
      for (;;) {
        const p = await ipc.invoke('get_cursor_position');
        if (p.x === plan.x && p.y === plan.y) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      for (let i = 0; i < plan.requests; ++i) {
        call('submit_feedback', { payload: { message: 'e2e ' + i, email: 'e2e@example.com', properties: {} } })
          .then((a) => log({ feedback: i, answer: a }));
      }
      log({ sent: plan.requests });
      if (plan.diagnose) {
        const diagnosis = call('diagnose_keyboard_hook', { durationMs: 1e12 });
        log({ diagnosing: true });
        log({ diagnosis: await diagnosis });
      }
      if (plan.stop !== 'hotkey') log({ started: await call('start_click_unlimited') });
    })();
  }
)JS";

// A loopback server that takes connections into its backlog and never reads or answers them.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 512) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("silent server");
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool ready() const { return port_ != 0; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class StopsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    clock_ = std::make_unique<velto::testing::ServerClock>(display_);
    ASSERT_TRUE(server_.ready());
  }
  void TearDown() override {
    clock_.reset();
    if (display_) XCloseDisplay(display_);
  }

  Time server_time() { return clock_->now(); }

  std::unique_ptr<VeltoProcess> start(const nlohmann::json& plan) {
    const fs::path home = dir_ / ("home" + std::to_string(++programs_));
    nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
    config["behavior"]["intervalMs"] = 250;
    config["behavior"]["strategy"] = {{"id", "fixed_interval"}, {"params", {{"intervalMs", 250}}}};
    fs::create_directories(home / "config" / "com.velto.app");
    std::ofstream(home / "config" / "com.velto.app" / "config.json") << config.dump();
    const auto script = dir_ / ("e2e" + std::to_string(programs_) + ".js");
    std::ofstream(script) << "window.E2E_PLAN = " << plan.dump() << ";\n" << kScript;
    auto app = std::make_unique<VeltoProcess>(
        home, std::vector<std::string>{},
        std::vector<std::string>{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string(),
                                 "VELTO_FEEDBACK_ENDPOINT=" + server_.url()});
    EXPECT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"ready\"", 30s)) << app->output();
    return app;
  }

  std::unique_ptr<XTestWindow> target_window() {
    velto::testing::XTestWindowOptions options;
    options.name = options.title = "velto-stops-target";
    options.x = 200;
    options.y = 500;
    auto window = std::make_unique<XTestWindow>(options);
    EXPECT_TRUE(window->ready());
    auto windows = velto::platform::default_windows();
    EXPECT_TRUE(velto::testing::bring_to_front(*windows, window->window()));
    return window;
  }

  // The page's plan starts once the pointer rests at this point, inside the target window.
  void go() {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, kX, kY);
    XSync(display_, False);
  }

  void press(const std::vector<KeySym>& keys) {
    for (KeySym key : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, CurrentTime);
    }
    XSync(display_, False);
  }

  static constexpr int kX = 300, kY = 600;
  ::Display* display_ = nullptr;
  std::unique_ptr<velto::testing::ServerClock> clock_;
  SilentServer server_;
  TempDir dir_;
  int programs_ = 0;
};


TEST_F(StopsE2eTest, EveryStopEndsAutoClickAtOnceWhileNetworkRequestsWait) {
  struct Case {
    const char* what;
    const char* stop;
    std::vector<KeySym> keys;
    const char* answered;  // the program's or the page's line once the stop has taken effect
  } cases[] = {
      {"the panic hotkey", "panic", {XK_Control_L, XK_F8}, "), requested immediate stop"},
      {"the start/stop hotkey", "hotkey", {XK_F8}, "CONSOLE LOG E2E {\"stopped\""},
      {"stop_click", "stop_click", {}, "CONSOLE LOG E2E {\"stopped\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = target_window();
    auto app = start({{"x", kX}, {"y", kY}, {"requests", 100}, {"stop", c.stop}});
    go();
    // The page's store starts Auto Click on the hotkey, as it stops it.
    ASSERT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"sent\"", 30s)) << app->output();
    if (std::string(c.stop) == "hotkey") press(c.keys);
    ASSERT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"click_fx\":3}", 60s)) << app->output();
    std::vector<nlohmann::json> seen = presses(*target);
    ASSERT_FALSE(seen.empty());
    // The stop's moment on the X server's clock: the key press, or the pointer's move that the page
    // stops on.
    const Time stop_time = server_time();
    if (!c.keys.empty()) {
      press(c.keys);
    } else {
      XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, kX + 1, kY);
      XSync(display_, False);
    }
    ASSERT_TRUE(app->wait_for_text(c.answered, 60s)) << app->output();
    const Time answered = server_time();
    for (auto& p : presses(*target)) seen.push_back(std::move(p));
    Time last = 0;
    for (const auto& p : seen) {
      const Time t = p["time"].get<Time>();
      last = std::max(last, t);
      EXPECT_LE(t, answered) << "a click after the stop's answer: " << p.dump();
      EXPECT_LE(t, stop_time + 100) << "a click more than 100 ms after the stop: " << p.dump();
    }
    std::printf("%s: last click %ld ms after the stop, its answer %ld ms after it\n", c.what,
                static_cast<long>(last) - static_cast<long>(stop_time),
                static_cast<long>(answered) - static_cast<long>(stop_time));
  }
}

TEST_F(StopsE2eTest, ThePanicEndsADiagnosisAskedToRunForEverAndTheNextStartIsAccepted) {
  auto target = target_window();
  auto app = start({{"x", kX}, {"y", kY}, {"requests", 0}, {"diagnose", true}});
  go();
  ASSERT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"diagnosing\"", 30s)) << app->output();
  // The diagnosis takes the hooks in a job of its own: a panic before that finds none to end, so it
  // is pressed again until the diagnosis answers.
  bool answered = false;
  for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
    press({XK_Control_L, XK_F8});
    answered = app->wait_for_text("CONSOLE LOG E2E {\"diagnosis\"", 3s).has_value();
  }
  ASSERT_TRUE(answered) << app->output();
  ASSERT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"started\"", 30s)) << app->output();
  const std::string output = app->output();
  const auto line = [&](const std::string& key) {
    const auto at = output.find("CONSOLE LOG E2E {\"" + key + "\"");
    const auto start = output.find('{', at);
    return nlohmann::json::parse(output.substr(start, output.find('\n', start) - start));
  };
  const auto diagnosis = line("diagnosis")["diagnosis"];
  ASSERT_TRUE(diagnosis.contains("value")) << diagnosis.dump();
  EXPECT_EQ(diagnosis["value"]["stoppedEarly"], true) << diagnosis.dump();
  const auto started = line("started")["started"];
  ASSERT_TRUE(started.contains("value")) << started.dump();
  EXPECT_EQ(started["value"]["status"], "Running") << started.dump();
  ASSERT_TRUE(target->wait_for_event("button_press", 30s)) << "the accepted start did not click";
  press({XK_Control_L, XK_F8});
  ASSERT_TRUE(app->wait_for_text("), requested immediate stop", 30s)) << app->output();
}

// Ended by a signal in the 20 ms between a click's press and its release, the program must still
// release the button: the X server would otherwise keep it held down for every program on the
// desktop, and the user's next press of it would be dropped.
TEST_F(StopsE2eTest, ATerminatingSignalInTheMiddleOfAClickLeavesNoButtonHeld) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = target_window();
    auto app = start({{"x", kX}, {"y", kY}, {"requests", 0}});
    go();
    ASSERT_TRUE(target->wait_for_event("button_press", 30s)) << app->output();
    // The press was just seen; its release follows 20 ms after it.
    kill(app->pid(), c.signal);
    // No exit code: the signal killed it, or it never ended.
    EXPECT_EQ(app->wait_exit(30s), std::optional<int>(0)) << "the program did not exit by itself\n" << app->output();
    ::Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask), 0u)
        << "a button is still held down";
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);  // whatever happened, the next test finds it up
    XSync(display_, False);
  }
}

}  // namespace
