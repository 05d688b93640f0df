// The GTK adapter on the test X server: pages from the asset table, the page bridge in both
// directions, the refusals (foreign documents, navigation away, framework commands outside the
// grants, inline scripts), the asset protocol's folders, and a click-through transparent window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <gdk/gdk.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include "framework/app.h"
#include "framework/gtk/web_host.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velto::framework::gtk {
namespace {

using namespace std::chrono_literals;
using velto::testing::TempDir;

// A page set kept alive for the host: request path -> text.
class Pages {
 public:
  Pages& add(std::string path, std::string text) {
    texts_.emplace_back(std::move(path), std::move(text));
    return *this;
  }
  std::shared_ptr<const AssetTable> table() const {
    std::vector<Asset> entries;
    for (const auto& [path, text] : texts_) {
      entries.push_back({path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size())});
    }
    return std::make_shared<AssetTable>(std::move(entries));
  }

 private:
  std::list<std::pair<std::string, std::string>> texts_;
};

// Runs the event loop until `done` answers true or `timeout` passes, and answers `done`. The loop
// sleeps until something happens; a short timer wakes it as well, for conditions that another
// thread makes true without telling the loop.
template <class F>
bool loop_until(F done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const guint wake = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = done();  // asked once per turn: a condition may consume what it looks at
  while (!met && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(wake);
  return met;
}

class WebHostTest : public ::testing::Test {
 protected:
  WebHostTest() : app(AppOptions{"com.velto.test", {}}) {
    app.set_command_handler([this](Invocation call) {
      const nlohmann::json args = call.json() ? *call.json() : nlohmann::json();
      if (call.name() == "report") {
        std::lock_guard lock(mutex);
        reports.push_back(args);
        call.responder().resolve_json("null");
      } else if (call.name() == "echo") {
        call.responder().resolve_json(args.dump());
      } else if (call.name() == "later") {
        // Answered from another thread, after the handler returned: the handler runs on the GTK
        // thread, so a call that thread makes for us runs only once the handler is done.
        std::thread([r = std::move(call.responder())]() mutable {
          auto handler_done = new std::promise<void>;
          auto done = handler_done->get_future();
          g_main_context_invoke(
              nullptr,
              [](gpointer data) -> gboolean {
                std::unique_ptr<std::promise<void>> promise(static_cast<std::promise<void>*>(data));
                promise->set_value();
                return G_SOURCE_REMOVE;
              },
              handler_done);
          done.wait();
          r.resolve_json(R"("done")");
        }).detach();
      } else if (call.name() == "ready") {
        call.responder().resolve_json("null");
        (void)app.emit("tick", R"({"n":1,"s":"é \"q\""})");
      } else {
        return false;
      }
      return true;
    });
  }

  // Replaces the command handler: "report" is recorded as above, any other call goes to `other`, which
  // answers it and says whether it knew the name.
  void handle_reports_and(std::function<bool(Invocation&)> other) {
    app.set_command_handler([this, other = std::move(other)](Invocation call) {
      if (call.name() != "report") return other(call);
      {
        std::lock_guard lock(mutex);
        reports.push_back(*call.json());
      }
      call.responder().resolve_json("null");
      return true;
    });
  }

  void start(const Pages& pages, std::vector<std::string> foreign = {}, std::vector<std::filesystem::path> roots = {}) {
    HostOptions options;
    options.assets = pages.table();
    options.info = {"Velto", "0.1.22"};
    options.website_data_dir = dir / "webview";
    if (!foreign.empty()) options.test = WebWindowTestOptions{.foreign_schemes = std::move(foreign)};
    options.asset_roots = std::move(roots);
    auto created = WebHost::create(app, std::move(options));
    ASSERT_TRUE(created.has_value()) << created.error();
    host = *created;
    app.set_window_host(host);
  }

  std::shared_ptr<NativeWindow> open(std::string url, std::string label = "new") {
    WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    options.width = 400;
    options.height = 300;
    auto window = host->create_window(options);
    EXPECT_TRUE(window.has_value()) << window.error();
    return window.value_or(nullptr);
  }

  // A transparent, undecorated window "fx" of 400 px by `height` with index.html, shown once mapped
  // (null when it could not be made or shown).
  std::shared_ptr<NativeWindow> show_transparent(int height) {
    WindowOptions options;
    options.label = "fx";
    options.url = "index.html";
    options.width = 400;
    options.height = height;
    options.transparent = true;
    options.decorations = false;
    auto window = host->create_window(options);
    EXPECT_TRUE(window.has_value()) << window.error();
    if (!window) return nullptr;
    // The window's handlers live as long as it does.
    auto mapped = std::make_shared<bool>(false);
    (*window)->on_event([mapped](WindowEventKind kind) {
      if (kind == WindowEventKind::Mapped) *mapped = true;
      return true;
    });
    const bool shown = (*window)->set_transparent_background().has_value() && (*window)->show().has_value() &&
                       loop_until([&] { return *mapped; }, 10s);
    EXPECT_TRUE(shown) << "the transparent window was not shown";
    return shown ? *window : nullptr;
  }

  // Runs the event loop until `count` reports arrived or 30 s passed.
  std::vector<nlohmann::json> wait_reports(std::size_t count, std::chrono::milliseconds timeout = 30s) {
    loop_until(
        [&] {
          std::lock_guard lock(mutex);
          return reports.size() >= count;
        },
        timeout);
    std::lock_guard lock(mutex);
    return reports;
  }

  App app;
  TempDir dir;
  std::shared_ptr<WebHost> host;
  std::mutex mutex;
  std::vector<nlohmann::json> reports;
};

nlohmann::json find_kind(const std::vector<nlohmann::json>& reports, const std::string& kind) {
  for (const auto& r : reports) {
    if (r.value("kind", "") == kind) return r;
  }
  return nullptr;
}

// The pages' storage holds what the user recorded: the web view's folders are for the user alone
// even under umask 000 (the files the web view's own processes write stay inside them).
TEST_F(WebHostTest, TheWebViewsFoldersAreForTheUserAloneWhateverTheUmask) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    let value;
    try {
      localStorage.setItem('velto', 'typed text');
      value = localStorage.getItem('velto');
    } catch (e) {
      value = 'error: ' + e;
    }
    await window.__VELTO_IPC__.invoke('report', { kind: 'stored', value });
  )");
  const mode_t saved = ::umask(0);
  start(pages);
  ASSERT_TRUE(open("index.html"));
  auto got = wait_reports(1);
  ::umask(saved);
  ASSERT_EQ(find_kind(got, "stored")["value"], "typed text");
  std::vector<std::string> open_folders;
  std::size_t folders = 0;
  for (const auto& folder : {dir / "webview", dir / "webview" / "data", dir / "webview" / "cache"}) {
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
    ++folders;
    if ((info.st_mode & 07777) != 0700) open_folders.push_back(folder.string());
  }
  EXPECT_EQ(folders, 3u);
  EXPECT_EQ(open_folders, std::vector<std::string>{});
}

TEST_F(WebHostTest, ThePageCallsCommandsAndHearsEventsThroughTheBridge) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body>
    <script>window.inlineRan = true;</script>
    <script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    const failure = (p) => p.then(() => 'resolved', (e) => e);
    ipc.listen('tick', (e) => ipc.invoke('report', { kind: 'tick', event: e.event, payload: e.payload }));
    const echo = await ipc.invoke('echo', { text: 'ü"x\u2028', n: 1.5, list: [null, true] });
    const missing = await failure(ipc.invoke('no_such_command'));
    const refused = await failure(ipc.invoke('plugin:window|hide'));
    const version = await ipc.invoke('plugin:app|version');
    const later = await ipc.invoke('later');
    await ipc.invoke('report', { kind: 'calls', label: ipc.label, echo, missing, refused, version, later,
                                 inline: window.inlineRan === true });
    await ipc.invoke('ready');
  )");
  start(pages);
  ASSERT_TRUE(open("index.html"));
  auto got = wait_reports(2);
  auto calls = find_kind(got, "calls");
  ASSERT_FALSE(calls.is_null()) << nlohmann::json(got).dump();
  EXPECT_EQ(calls["label"], "new");
  EXPECT_EQ(calls["echo"], (nlohmann::json{{"text", "ü\"x\u2028"}, {"n", 1.5}, {"list", {nullptr, true}}}));
  EXPECT_EQ(calls["missing"], "Command no_such_command not found");
  EXPECT_EQ(calls["refused"], "Command plugin:window|hide not allowed by ACL");
  EXPECT_EQ(calls["version"], "0.1.22");
  EXPECT_EQ(calls["later"], "done") << "a reply from another thread reaches the page";
  EXPECT_EQ(calls["inline"], false) << "the content security policy refuses inline scripts";
  auto tick = find_kind(got, "tick");
  ASSERT_FALSE(tick.is_null()) << nlohmann::json(got).dump();
  EXPECT_EQ(tick["event"], "tick");
  EXPECT_EQ(tick["payload"], (nlohmann::json{{"n", 1}, {"s", "é \"q\""}}));
}

// A page that draws at screen points follows its window: each move and each change of size reaches
// the page as an event with the window's new inner position or size, in physical pixels.
TEST_F(WebHostTest, APageHearsItsWindowMoveAndResize) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    ipc.listen('window://moved', (e) => ipc.invoke('report', { kind: 'moved', x: e.payload.x, y: e.payload.y }));
    ipc.listen('window://resized', (e) => ipc.invoke('report', { kind: 'resized', width: e.payload.width, height: e.payload.height }));
    await ipc.invoke('report', { kind: 'listening' });
  )");
  start(pages);
  WindowOptions options;
  options.label = "new";
  options.url = "index.html";
  options.width = 400;
  options.height = 300;
  options.decorations = false;
  auto created = host->create_window(options);
  ASSERT_TRUE(created.has_value()) << created.error();
  auto window = *created;
  ASSERT_FALSE(find_kind(wait_reports(1), "listening").is_null());

  auto last_of = [&](const std::string& kind) {
    std::lock_guard lock(mutex);
    nlohmann::json found;
    for (const auto& r : reports) {
      if (r.value("kind", "") == kind) found = r;
    }
    return found;
  };
  ASSERT_TRUE(window->set_position({310, 220}));
  ASSERT_TRUE(window->set_size({520, 340}));
  std::optional<Position> place;
  EXPECT_TRUE(loop_until(
      [&] {
        auto now = window->inner_position();
        auto moved = last_of("moved");
        if (!now || moved.is_null()) return false;
        place = *now;
        return now->x == 310 && now->y == 220 && moved["x"] == now->x && moved["y"] == now->y;
      },
      20s))
      << "the window stands at " << (place ? std::to_string(place->x) + "," + std::to_string(place->y) : "?")
      << "; the page heard " << last_of("moved").dump();
  EXPECT_TRUE(loop_until(
      [&] {
        auto resized = last_of("resized");
        return !resized.is_null() && resized["width"] == 520 && resized["height"] == 340;
      },
      20s))
      << "the page heard " << last_of("resized").dump();
}

TEST_F(WebHostTest, EventsThatWaitForThePageReachItInOrderInOneCall) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  // A turn is one call into the page: a microtask runs once the call's events are all dispatched.
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    const seen = [];
    let turns = 0, turnOpen = false;
    ipc.listen('n', (e) => {
      seen.push(e.payload.i);
      if (!turnOpen) {
        turnOpen = true;
        turns++;
        queueMicrotask(() => { turnOpen = false; });
      }
      if (e.payload.last) ipc.invoke('report', { kind: 'events', seen, turns });
    });
    await ipc.invoke('burst');
  )");
  static constexpr int kFromThread = 1000;
  handle_reports_and([this](Invocation& call) {
    if (call.name() != "burst") return false;
    call.responder().resolve_json("null");
    // Sent while the GTK thread is busy here: they wait, and so does the one sent from this thread after them.
    std::thread([this] {
      for (int i = 0; i < kFromThread; ++i) (void)app.emit("n", nlohmann::json{{"i", i}}.dump());
    }).join();
    (void)app.emit("n", nlohmann::json{{"i", kFromThread}, {"last", true}}.dump());
    return true;
  });
  start(pages);
  ASSERT_TRUE(open("index.html"));
  auto got = wait_reports(1);
  ASSERT_EQ(got.size(), 1u);
  std::vector<int> expected(kFromThread + 1);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(got[0]["seen"].get<std::vector<int>>(), expected);
  EXPECT_EQ(got[0]["turns"], 1);
}

TEST_F(WebHostTest, EventsSentBeforeAnAnswerReachThePageBeforeIt) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    const heard = [];
    ipc.listen('n', (e) => heard.push(e.payload.i));
    const answers = [];
    for (let round = 0; round < 3; round++) {
      await ipc.invoke('send_then_answer');
      answers.push(heard.slice());
    }
    await ipc.invoke('report', { answers });
  )");
  int sent = 0;
  handle_reports_and([&](Invocation& call) {
    if (call.name() != "send_then_answer") return false;
    // Back to back: the second event comes sooner after the first than the page takes calls.
    for (int i = 0; i < 2; ++i) (void)app.emit("n", nlohmann::json{{"i", ++sent}}.dump());
    call.responder().resolve_json("null");
    return true;
  });
  start(pages);
  ASSERT_TRUE(open("index.html"));
  auto got = wait_reports(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["answers"], nlohmann::json::parse("[[1,2],[1,2,3,4],[1,2,3,4,5,6]]"));
}

TEST_F(WebHostTest, APageHearsTheEventsItListensToThroughEveryChangeOfItsListeners) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  // Each step changes the listeners, then asks for one event "e" and reports what every listener heard.
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    const heard = { first: 0, second: 0 };
    const hear = (name) => () => heard[name]++;
    const step = async (name) => {
      await ipc.invoke('send');
      await ipc.invoke('send');  // the event of the first call has surely arrived once this answers
      await ipc.invoke('report', { step: name, heard: { ...heard } });
    };
    const first = ipc.listen('e', hear('first'));
    const second = ipc.listen('e', hear('second'));
    await step('two listeners');
    ipc.unlisten(first);
    await step('one of them left');
    ipc.unlisten(second);
    await step('none left');
    ipc.listen('e', hear('first'));
    await step('listening again');
  )");
  handle_reports_and([&](Invocation& call) {
    if (call.name() != "send") return false;
    (void)app.emit("e", "{}");
    call.responder().resolve_json("null");
    return true;
  });
  start(pages);
  ASSERT_TRUE(open("index.html"));
  auto got = wait_reports(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["heard"], nlohmann::json::parse(R"({"first":2,"second":2})")) << got[0]["step"];
  EXPECT_EQ(got[1]["heard"], nlohmann::json::parse(R"({"first":2,"second":4})")) << got[1]["step"];
  EXPECT_EQ(got[2]["heard"], nlohmann::json::parse(R"({"first":2,"second":4})")) << got[2]["step"];
  EXPECT_EQ(got[3]["heard"], nlohmann::json::parse(R"({"first":4,"second":4})")) << got[3]["step"];
}

// Listeners that change while an event is handed out: every listener of the event when it came
// hears it, in the order they listened, also one that an earlier listener removes; one added
// meanwhile hears only the next event. Listeners of other events hear nothing of it.
TEST_F(WebHostTest, AnEventReachesTheListenersItHadWhenItCame) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    const heard = [];
    let third = 0;
    ipc.listen('other', () => heard.push('other'));
    ipc.listen('e', (e) => {
      heard.push('first ' + e.payload.n);
      if (e.payload.n === 1) {
        ipc.unlisten(second);
        third = ipc.listen('e', (e) => heard.push('third ' + e.payload.n));
      }
    });
    const second = ipc.listen('e', (e) => heard.push('second ' + e.payload.n));
    await ipc.invoke('send', { n: 1 });
    await ipc.invoke('send', { n: 2 });
    await ipc.invoke('report', { heard });
  )");
  handle_reports_and([&](Invocation& call) {
    if (call.name() != "send") return false;
    (void)app.emit("e", "{\"n\":" + std::to_string(call.json()->value("n", 0)) + "}");
    call.responder().resolve_json("null");
    return true;
  });
  start(pages);
  ASSERT_TRUE(open("index.html"));
  auto got = wait_reports(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["heard"], nlohmann::json::parse(R"(["first 1","second 1","first 2","third 2"])"));
}

// A message long enough to leave in parts goes a few parts at a time: the calls and the change of
// listeners the page makes right behind it wait for its last part, so that none lands between two
// of its parts, and every one is answered, the long one whole.
TEST_F(WebHostTest, CallsMadeBehindAMessageInPartsWaitForItsLastPartAndAreAllAnswered) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    // Eight parts, a character of two code units where the seventh would end: after the 30 characters
    // of {"cmd":"echo","args":{"text":" in front of the text.
    const text = 'x'.repeat(7 * 128 * 1024 - 31) + '\u{1F600}' + 'y'.repeat(100);
    const failure = (p) => p.then((v) => v, (e) => 'refused: ' + e);
    const calls = [failure(ipc.invoke('echo', { text }))];
    ipc.listen('e', () => {});
    calls.push(failure(ipc.invoke('echo', { n: 1 })), failure(ipc.invoke('echo', { n: 2 })));
    const [long, one, two] = await Promise.all(calls);
    await ipc.invoke('report', { kind: 'long', whole: typeof long === 'object' && long.text === text,
                                 length: typeof long === 'object' ? long.text.length : long, one, two });
  )");
  std::vector<std::string> order;
  handle_reports_and([&](Invocation& call) {
    if (call.name() != "echo") return false;
    const nlohmann::json args = *call.json();
    order.push_back(args.contains("text") ? "long" : "n" + args["n"].dump());
    call.responder().resolve_json(args.dump());
    return true;
  });
  start(pages);
  ASSERT_TRUE(open("index.html"));
  auto got = wait_reports(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["whole"], true) << got[0]["length"];
  EXPECT_EQ(got[0]["one"], nlohmann::json::parse(R"({"n":1})"));
  EXPECT_EQ(got[0]["two"], nlohmann::json::parse(R"({"n":2})"));
  EXPECT_EQ(order, (std::vector<std::string>{"long", "n1", "n2"}));
}

// A message in parts is read while its parts come: a fault in its last part is still found, at its
// place in the whole text, and a page that stops sending parts midway leaves nothing waiting for them.
TEST_F(WebHostTest, AMessageInPartsIsRefusedWithTheFaultOfItsWholeTextAndOneLeftUnfinishedHoldsNothingUp) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const post = (text) => window.webkit.messageHandlers.velto.postMessage(text).then((reply) => JSON.parse(reply));
    const inParts = async (id, text) => {
      const size = 100000, count = Math.ceil(text.length / size);
      let reply;
      for (let i = 0; i < count; ++i) reply = await post('\x01' + id + '/' + i + '/' + count + '/' + text.slice(i * size, (i + 1) * size));
      return reply;
    };
    const big = 'x'.repeat(300000);
    const fault = await inParts(1, '{"cmd":"echo","args":{"text":"' + big + '"},}');
    const twice = await inParts(2, '{"cmd":"echo","args":{"text":"' + big + '"},"cmd":"report"}');
    // Two parts of three, then a whole message where the third should be.
    const first = await post('\x01' + 3 + '/0/3/{"cmd":"echo","args":{"text":"');
    const between = await post('{"cmd":"echo","args":{"n":1}}');
    const after = await window.__VELTO_IPC__.invoke('echo', { text: big }).then((v) => v.text === big, (e) => e);
    await window.__VELTO_IPC__.invoke('report', { kind: 'answers', fault, twice, first, between, after });
  )");
  handle_reports_and([&](Invocation& call) {
    if (call.name() != "echo") return false;
    call.responder().resolve_json(call.json()->dump());
    return true;
  });
  start(pages);
  ASSERT_TRUE(open("index.html"));
  auto got = wait_reports(1);
  auto answers = find_kind(got, "answers");
  ASSERT_FALSE(answers.is_null()) << nlohmann::json(got).dump();
  const std::size_t text_end = 30 + 300000 + 4;  // the closing brace of the first text
  EXPECT_EQ(answers["fault"], (nlohmann::json{{"ok", false}, {"value", "trailing comma at line 1 column " + std::to_string(text_end)}}));
  EXPECT_EQ(answers["twice"], (nlohmann::json{{"ok", false}, {"value", "duplicate field `cmd` at line 1 column " + std::to_string(text_end + 4)}}));
  EXPECT_EQ(answers["first"], (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(answers["between"], (nlohmann::json{{"ok", false}, {"value", "malformed page message part"}}));
  EXPECT_EQ(answers["after"], true);
  EXPECT_TRUE(find_kind(got, "report").is_null());
}

TEST_F(WebHostTest, AHiddenWindowsPageIsNotHandedItsOnScreenEventsAndHearsThemOnceShown) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    const heard = { drawn: 0, plain: 0 };
    ipc.listen('drawn', () => heard.drawn++);
    ipc.listen('plain', () => heard.plain++);
    const step = async (name, command) => {
      if (command) await ipc.invoke(command);
      await ipc.invoke('send');
      await ipc.invoke('report', { step: name, heard: { ...heard } });
    };
    await step('hidden');
    await step('shown', 'show');
    await step('hidden again', 'hide');
  )");
  std::shared_ptr<NativeWindow> window;
  handle_reports_and([&](Invocation& call) {
    if (call.name() == "send") {
      // Sent before the answer, so they reach the page before it.
      (void)app.emit("drawn", "{}");
      (void)app.emit("plain", "{}");
    } else if (call.name() == "show") {
      EXPECT_TRUE(window->show().has_value());
    } else if (call.name() == "hide") {
      EXPECT_TRUE(window->hide().has_value());
    } else {
      return false;
    }
    call.responder().resolve_json("null");
    return true;
  });
  start(pages);
  WindowOptions options;
  options.label = "new";
  options.url = "index.html";
  options.visible = false;
  options.on_screen_events = {"drawn"};
  auto created = host->create_window(options);
  ASSERT_TRUE(created.has_value()) << created.error();
  window = *created;
  auto got = wait_reports(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["heard"], nlohmann::json::parse(R"({"drawn":0,"plain":1})")) << got[0]["step"];
  EXPECT_EQ(got[1]["heard"], nlohmann::json::parse(R"({"drawn":1,"plain":2})")) << got[1]["step"];
  EXPECT_EQ(got[2]["heard"], nlohmann::json::parse(R"({"drawn":1,"plain":3})")) << got[2]["step"];
}

TEST_F(WebHostTest, DeepMessagesTheEmptyNameAndAmbiguousMessagesAreAnsweredNotFatal) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  // Raw messages, as a page could post them past the bridge's invoke.
  pages.add("/t.js", R"(
    const post = (text) => window.webkit.messageHandlers.velto.postMessage(text).then((reply) => JSON.parse(reply));
    const nested = (n) => '['.repeat(n) + ']'.repeat(n);
    const deep = await post('{"cmd":"echo","args":{"x":' + nested(100000) + '}}');
    const deepest = await post('{"cmd":"echo","args":{"x":' + nested(125) + '}}');
    const empty = await post('{"cmd":"","args":{}}');
    // A second name or what follows a NUL must not pick the command: the text reaches the bridge whole.
    const twice = await post('{"cmd":"echo","cmd":"report","args":{"kind":"twice"}}');
    const nul = await post('{"cmd":"echo","args":{}}\u0000{"cmd":"report","args":{"kind":"nul"}}');
    await window.__VELTO_IPC__.invoke('report', { kind: 'answers', deep, deepest: deepest.ok, empty, twice, nul });
  )");
  start(pages);
  ASSERT_TRUE(open("index.html"));
  auto got = wait_reports(1);
  auto answers = find_kind(got, "answers");
  ASSERT_FALSE(answers.is_null()) << nlohmann::json(got).dump();
  // The root object, the arguments and 125 arrays: as deep as the record reader goes.
  EXPECT_EQ(answers["deep"], (nlohmann::json{{"ok", false}, {"value", "recursion limit exceeded at line 1 column 152"}}));
  EXPECT_EQ(answers["deepest"], true);
  EXPECT_EQ(answers["empty"], (nlohmann::json{{"ok", false}, {"value", "Command  not found"}}));
  EXPECT_EQ(answers["twice"], (nlohmann::json{{"ok", false}, {"value", "duplicate field `cmd` at line 1 column 19"}}));
  EXPECT_EQ(answers["nul"], (nlohmann::json{{"ok", false}, {"value", "trailing characters at line 1 column 25"}}));
  EXPECT_TRUE(find_kind(got, "twice").is_null() && find_kind(got, "nul").is_null()) << nlohmann::json(got).dump();
}

TEST_F(WebHostTest, AForeignDocumentCannotCallCommandsAndPagesCannotNavigateAway) {
  Pages pages;
  // The foreign document posts to the handler directly (it gets no bridge object) and carries the
  // answer back to one of our pages, which reports it.
  pages.add("/evil.html", R"(<!doctype html><script src="velto://localhost/evil.js"></script>)");
  pages.add("/evil.js", R"(
    const answer = (text) => { location.href = 'velto://localhost/back.html#' + encodeURIComponent(text); };
    window.webkit.messageHandlers.velto
      .postMessage(JSON.stringify({ cmd: 'report', args: { kind: 'foreign' } }))
      .then(answer, (e) => answer('rejected: ' + e));
  )");
  pages.add("/back.html", R"(<!doctype html><script type="module" src="/back.js"></script>)");
  pages.add("/back.js", R"(
    const ipc = window.__VELTO_IPC__;
    await ipc.invoke('report', { kind: 'back', answer: decodeURIComponent(location.hash.slice(1)),
                                 bridge: typeof ipc });
    location.href = 'http://127.0.0.1:9/away.html';
    setTimeout(() => ipc.invoke('report', { kind: 'stayed', href: location.href }), 500);
  )");
  start(pages, {"foreign"});
  ASSERT_TRUE(open("foreign://localhost/evil.html"));
  auto got = wait_reports(2);
  EXPECT_TRUE(find_kind(got, "foreign").is_null()) << "the foreign document's call never reached the handler";
  auto back = find_kind(got, "back");
  ASSERT_FALSE(back.is_null()) << nlohmann::json(got).dump();
  EXPECT_EQ(back["answer"],
            R"({"ok":false,"value":"Command refused: the document is not one of the application's pages"})");
  auto stayed = find_kind(got, "stayed");
  ASSERT_FALSE(stayed.is_null()) << nlohmann::json(got).dump();
  EXPECT_EQ(stayed["href"].get<std::string>().rfind("velto://localhost/back.html", 0), 0u) << stayed.dump();
}

TEST_F(WebHostTest, EveryFinishedLoadOfOurDocumentsIsAWindowEventAndForeignOnesAreNot) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><script type="module" src="/onwards.js"></script>)");
  pages.add("/onwards.js", "location.href = 'velto://localhost/second.html';");
  pages.add("/second.html", R"(<!doctype html><script type="module" src="/second.js"></script>)");
  pages.add("/second.js", "await window.__VELTO_IPC__.invoke('report', { kind: 'second' });");
  // A foreign document that goes on to one of ours: only the second load counts.
  pages.add("/plain.html", R"(<!doctype html><script src="velto://localhost/onwards.js"></script>)");
  start(pages, {"foreign"});
  auto count_loads = [](const std::shared_ptr<NativeWindow>& window, std::atomic<int>& loads) {
    window->on_event([&loads](WindowEventKind kind) {
      if (kind == WindowEventKind::PageLoaded) ++loads;
      return true;
    });
  };
  std::atomic<int> own_loads = 0;
  std::atomic<int> foreign_first_loads = 0;
  auto own = open("index.html");
  ASSERT_TRUE(own);
  count_loads(own, own_loads);
  auto foreign_first = open("foreign://localhost/plain.html", "foreign");
  ASSERT_TRUE(foreign_first);
  count_loads(foreign_first, foreign_first_loads);
  ASSERT_EQ(wait_reports(2).size(), 2u);
  // A load finishes after the document's module ran.
  loop_until([&] { return own_loads.load() >= 2 && foreign_first_loads.load() >= 1; }, 30s);
  EXPECT_EQ(own_loads.load(), 2) << "the first page and the one it went on to";
  EXPECT_EQ(foreign_first_loads.load(), 1) << "the foreign document's load is not one of ours";
}

TEST_F(WebHostTest, TheAssetProtocolServesOnlyFilesInsideItsFolders) {
  // A 1 x 1 PNG.
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d,
      0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  auto write_png = [&](const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  };
  auto root = dir / "data" / "templates";
  write_png(root / "sub dir" / "inside.png");
  write_png(dir / "data" / "outside.png");
  std::filesystem::create_symlink(dir / "data" / "outside.png", root / "link.png");
  write_png(dir / "data" / "templates2" / "sibling.png");

  auto url = [](const std::filesystem::path& p) {
    char* escaped = g_uri_escape_string(p.c_str(), "/", FALSE);
    std::string text = std::string("asset://localhost") + escaped;
    g_free(escaped);
    return text;
  };
  nlohmann::json urls{{"inside", url(root / "sub dir" / "inside.png")},
                      {"outside", url(dir / "data" / "outside.png")},
                      {"link", url(root / "link.png")},
                      {"dotdot", url(root / ".." / "outside.png")},
                      {"sibling", url(dir / "data" / "templates2" / "sibling.png")}};
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><script type="module" src="/img.js"></script>)");
  pages.add("/img.js", "const urls = " + urls.dump() + R"(;
    const results = {};
    await Promise.all(Object.entries(urls).map(([name, src]) => new Promise((done) => {
      const img = new Image();
      img.onload = () => { results[name] = 'loaded'; done(); };
      img.onerror = () => { results[name] = 'refused'; done(); };
      img.src = src;
    })));
    await window.__VELTO_IPC__.invoke('report', { kind: 'images', results });
  )");
  start(pages, {}, {root});
  ASSERT_TRUE(open("index.html"));
  auto images = find_kind(wait_reports(1), "images");
  ASSERT_FALSE(images.is_null());
  EXPECT_EQ(images["results"], (nlohmann::json{{"inside", "loaded"},
                                               {"outside", "refused"},
                                               {"link", "refused"},
                                               {"dotdot", "refused"},
                                               {"sibling", "refused"}}));
}

// A plain X client window that records whether it was clicked.
class HelperWindow {
 public:
  HelperWindow(int x, int y, unsigned width, unsigned height) : display_(XOpenDisplay(nullptr)) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0xff0000;
    attributes.event_mask = ButtonPressMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    // Without position hints the window manager would choose another place.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = static_cast<int>(width);
    hints.height = static_cast<int>(height);
    XSetWMNormalHints(display_, window_, &hints);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~HelperWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  // Whether a press reached the window since the last call; a round trip first, so that a press the
  // server delivered before the call is counted.
  bool clicked() {
    XSync(display_, False);
    bool pressed = false;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ButtonPress) pressed = true;
    }
    return pressed;
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  // Whether the server finds `window` at the point (under the window manager's frame, if any), as
  // the window a click there goes to; asked on this client's own connection.
  bool takes_point(::Window window, int x, int y) {
    ::Window current = DefaultRootWindow(display_);
    for (int depth = 0; depth < 8; ++depth) {
      int wx = 0, wy = 0;
      ::Window child = None;
      XTranslateCoordinates(display_, DefaultRootWindow(display_), current, x, y, &wx, &wy, &child);
      if (child == None) break;
      current = child;
    }
    return current == window;
  }
  ::Window window() const { return window_; }
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long value = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    return value;
  }

 private:
  ::Display* display_;
  ::Window window_;
};

// A compositing manager (xcompmgr) for as long as it lives.
class CompositorProcess {
 public:
  CompositorProcess() : pid_(fork()) {
    if (pid_ == 0) {
      execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~CompositorProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  CompositorProcess(const CompositorProcess&) = delete;
  CompositorProcess& operator=(const CompositorProcess&) = delete;

 private:
  pid_t pid_;
};

TEST_F(WebHostTest, AClickThroughTransparentWindowLetsClicksAndPixelsOfTheWindowBelowThrough) {
  CompositorProcess compositor;
  Pages pages;
  // Transparent but for a blue square in the corner: once the square is on the screen, the page
  // has painted and the compositor has drawn it.
  pages.add("/index.html",
            "<!doctype html><html style='background:transparent'><body style='margin:0'>"
            "<div style='width:20px;height:20px;background:#0000ff'></div></body></html>");
  start(pages);
  ASSERT_TRUE(loop_until([&] { return host->screen_is_composited(); }, 5s)) << "xcompmgr did not start";

  HelperWindow below(100, 100, 400, 300);
  WindowOptions options;
  options.label = "fx";
  options.url = "index.html";
  options.width = 400;
  options.height = 300;
  options.visible = false;
  options.transparent = true;
  options.decorations = false;
  options.always_on_top = true;
  options.focusable = false;
  auto overlay = host->create_window(options);
  ASSERT_TRUE(overlay.has_value()) << overlay.error();
  bool mapped = false;
  (*overlay)->on_event([&](WindowEventKind kind) {
    if (kind == WindowEventKind::Mapped) mapped = true;
    return true;
  });
  ASSERT_TRUE((*overlay)->set_transparent_background());
  ASSERT_TRUE((*overlay)->set_position({100, 100}));
  // Set before the window is shown, as the shell does: the window must keep it once mapped.
  ASSERT_TRUE((*overlay)->set_ignore_cursor_events(true));
  ASSERT_TRUE((*overlay)->show());
  ASSERT_TRUE(loop_until([&] { return mapped; }, 10s));
  ASSERT_TRUE(loop_until([&] { return below.pixel(105, 105) == 0x0000ffu; }, 30s)) << "the page was never drawn";
  // The input shape goes out with GDK's other requests: a round trip makes sure the server has it.
  gdk_display_sync(gdk_display_get_default());

  EXPECT_EQ(below.pixel(300, 250), 0xff0000u) << "the transparent window shows the window beneath";
  // The window manager gives its frame the window's input shape when it gets to it; on a busy
  // machine that can come after the map's bounded wait: click once the server routes the point
  // through both to the window below.
  EXPECT_TRUE(loop_until([&] { return below.takes_point(below.window(), 300, 250); }, 10s))
      << "the window below never got the point";
  below.clicked();
  below.click(300, 250);
  EXPECT_TRUE(loop_until([&] { return below.clicked(); }, 10s)) << "the click passed through";

  // Asked from another client while this thread (the GTK thread) has not gone back to its event
  // loop, where GDK would send what it queued: each change must already hold when the call returns.
  const auto overlay_window = static_cast<::Window>((*overlay)->native_handle());
  ASSERT_TRUE((*overlay)->set_ignore_cursor_events(false));
  EXPECT_TRUE(below.takes_point(overlay_window, 300, 250)) << "taking the mouse, the window gets the point";
  ASSERT_TRUE((*overlay)->set_ignore_cursor_events(true));
  EXPECT_TRUE(below.takes_point(below.window(), 300, 250)) << "passing the mouse through, the window below gets it";
  ASSERT_TRUE((*overlay)->set_ignore_cursor_events(false));
  EXPECT_TRUE(below.takes_point(overlay_window, 300, 250));
  below.click(300, 250);
  // The window manager holds each press until it has looked at it: once it has worked through
  // everything (it has managed a fresh window), the press has gone wherever it goes, and a press
  // that went to the window below is in its queue after one more round trip.
  ASSERT_TRUE(velto::testing::XTestWindow::wait_for_window_manager());
  EXPECT_FALSE(below.clicked()) << "taking the mouse, the window gets the click";
}

// Under a compositor, a transparent window's page redrawn afresh sees its viewport 1 px shorter,
// draws a frame so, and only then gets its height back; each step waits for the page's answer (a
// redraw whose answer the page could not give would give the height back at once).
TEST_F(WebHostTest, ATransparentPageRedrawnAfreshDrawsAFrameOnePixelShorterBeforeItGetsItsHeightBack) {
  CompositorProcess compositor;
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html style='background:transparent'><body style='margin:0'>
    <div style='width:20px;height:20px;background:#0000ff'></div><script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    addEventListener('resize', () => {
      const height = innerHeight;
      ipc.invoke('report', { kind: 'resized', height });
      requestAnimationFrame(() => ipc.invoke('report', { kind: 'drawn', height }));
    });
    await ipc.invoke('report', { kind: 'listening', height: innerHeight });
  )");
  start(pages);
  ASSERT_TRUE(loop_until([&] { return host->screen_is_composited(); }, 5s)) << "xcompmgr did not start";
  auto window = show_transparent(300);
  ASSERT_TRUE(window);
  ASSERT_FALSE(find_kind(wait_reports(1), "listening").is_null());
  const auto events = [&] {
    std::lock_guard lock(mutex);
    std::vector<std::string> seen;
    for (const auto& r : reports) {
      if (r.value("kind", "") != "listening") seen.push_back(r["kind"].get<std::string>() + " " + std::to_string(r["height"].get<int>()));
    }
    return seen;
  };
  // The page redraws itself afresh once it has settled after its first drawing, and a redraw asked
  // for while one is under way (or before the page has drawn) does nothing: asked again until one
  // ran whole, from its start.
  std::vector<std::string> redraw;
  const auto at = [&](const std::string& what) { return std::find(redraw.begin(), redraw.end(), what) - redraw.begin(); };
  for (int attempt = 0; attempt < 5 && at("resized 299") == std::ssize(redraw); ++attempt) {
    const std::size_t before = events().size();
    ASSERT_TRUE(window->redraw_afresh());
    loop_until(
        [&] {
          const auto seen = events();
          redraw.assign(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
          return at("resized 300") < std::ssize(redraw);
        },
        5s);
  }
  ASSERT_LT(at("resized 300"), std::ssize(redraw)) << "no redraw gave the height back: " << ::testing::PrintToString(redraw);
  EXPECT_LT(at("resized 299"), at("drawn 299")) << ::testing::PrintToString(redraw);
  EXPECT_LT(at("drawn 299"), at("resized 300")) << ::testing::PrintToString(redraw);
}

// Under a compositor, a transparent page that has changed and then draws for ever in one small spot
// (a pulsing mark) is still redrawn afresh once the rest of it has settled, and again now and then
// while the spot keeps drawing, for the spot's own drawings stack too; its animation runs on.
TEST_F(WebHostTest, ATransparentPageThatAnimatesASmallSpotForEverIsRedrawnAfreshAllTheSame) {
  CompositorProcess compositor;
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html style='background:transparent'><head><style>
      @keyframes pulse { from { opacity: 1 } to { opacity: 0.2 } }
      .bar { margin: 20px; height: 60px; background: #ffffffc0; box-shadow: 0 4px 18px #0006; }
      .dot { position: absolute; left: 40px; top: 40px; width: 12px; height: 12px; background: #ef6b63a0;
             animation: pulse 0.7s ease-in-out infinite alternate; }
    </style></head><body style='margin:0'><div class='bar'></div>
    <script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    const pulse = () => document.getAnimations().find((a) => a.animationName === 'pulse');
    addEventListener('resize', () => {
      const a = pulse();
      ipc.invoke('report', { kind: 'resized', height: innerHeight, time: a ? a.currentTime : -1,
                             running: !!a && a.playState === 'running' });
    });
    await ipc.invoke('report', { kind: 'listening', height: innerHeight });
    // The change: the mark appears once the page is listening, and pulses from then on.
    const dot = document.createElement('div');
    dot.className = 'dot';
    document.body.append(dot);
  )");
  start(pages);
  ASSERT_TRUE(loop_until([&] { return host->screen_is_composited(); }, 5s)) << "xcompmgr did not start";
  auto window = show_transparent(120);
  ASSERT_TRUE(window);
  // The redraws afresh the page saw while its mark pulsed: its height back after 1 px less.
  const auto redraws = [&] {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> back;
    for (std::size_t i = 1; i < reports.size(); ++i) {
      const auto& r = reports[i];
      if (r.value("kind", "") == "resized" && r["height"] == 120 && r["running"] == true &&
          reports[i - 1].value("kind", "") == "resized" && reports[i - 1]["height"] == 119) {
        back.push_back(r);
      }
    }
    return back;
  };
  EXPECT_TRUE(loop_until([&] { return redraws().size() >= 2; }, 20s))
      << "redraws afresh while the mark pulsed: " << redraws().size();
  const auto seen = redraws();
  if (seen.size() >= 2) {
    EXPECT_GT(seen[1]["time"].get<double>(), seen[0]["time"].get<double>()) << "the mark pulsed on between them";
  }
}

// The pixels of the screen in a box, as 0xRRGGBB, row by row.
std::vector<unsigned long> screen_pixels(int x, int y, int width, int height) {
  ::Display* display = XOpenDisplay(nullptr);
  std::vector<unsigned long> pixels;
  if (display == nullptr) return pixels;
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), AllPlanes, ZPixmap)) {
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) pixels.push_back(XGetPixel(image, column, row) & 0xffffff);
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return pixels;
}

// How many pixels of the box are the mark's red rather than the page's white.
int red_pixels(const std::vector<unsigned long>& pixels) {
  return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](unsigned long p) {
    const int r = static_cast<int>(p >> 16 & 0xff), g = static_cast<int>(p >> 8 & 0xff);
    return r - g > 40;
  }));
}

// A page's live mark is drawn by its window in the box the page gives, in CSS pixels of its zoomed
// view; it pulses, follows its box, and leaves the page's own pixels once the page asks for none or a
// new document loads. A box that is not one is refused with what it should be.
TEST_F(WebHostTest, APagesLiveMarkIsDrawnByItsWindowWhereThePageSaysUntilItSaysNone) {
  Pages pages;
  pages.add("/index.html", R"(<!doctype html><html><body style='margin:0;background:#fff'>
    <div style='width:10px;height:10px;background:#0000ff'></div>
    <script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", R"(
    const ipc = window.__VELTO_IPC__;
    ipc.listen('mark', async (e) => {
      if (e.payload.reload) return location.reload();
      const answer = await ipc.invoke('plugin:window|draw_live_mark', e.payload).then(() => 'ok', (error) => error);
      await ipc.invoke('report', { kind: 'mark', step: e.payload.step, answer });
    });
    await ipc.invoke('report', { kind: 'listening' });
  )");
  start(pages);
  auto window = open("index.html");
  ASSERT_TRUE(window);
  ASSERT_TRUE(loop_until([&] { return !find_kind(wait_reports(1, 0ms), "listening").is_null(); }, 30s));
  const auto origin = [&] { return window->inner_position().value_or(Position{}); };
  // The page is on the screen once its blue square is.
  ASSERT_TRUE(loop_until([&] { return screen_pixels(origin().x + 2, origin().y + 2, 1, 1) == std::vector<unsigned long>{0x0000ff}; }, 30s));
  int steps = 0;
  const auto ask = [&](nlohmann::json args) {
    args["step"] = ++steps;
    (void)app.emit("mark", args.dump());
    nlohmann::json answer;
    loop_until(
        [&] {
          std::lock_guard lock(mutex);
          for (const auto& r : reports) {
            if (r.value("kind", "") == "mark" && r["step"] == steps) answer = r["answer"];
          }
          return !answer.is_null();
        },
        30s);
    return answer;
  };
  // The mark's box and a margin around it, where its ring reaches.
  const auto around = [&](int x, int y, int size) {
    const int margin = size / 3;
    return screen_pixels(origin().x + x - margin, origin().y + y - margin, size + 2 * margin, size + 2 * margin);
  };
  const nlohmann::json box{{"x", 40}, {"y", 40}, {"width", 16}, {"height", 16}};
  ASSERT_EQ(ask({{"rect", box}}), "ok");
  EXPECT_TRUE(loop_until([&] { return red_pixels(around(40, 40, 16)) > 10; }, 10s)) << "the mark never showed";
  // It pulses: its pixels change while it stays.
  const auto first = around(40, 40, 16);
  EXPECT_TRUE(loop_until([&] { return around(40, 40, 16) != first; }, 10s)) << "the mark stood still";
  EXPECT_EQ(red_pixels(around(140, 40, 16)), 0);

  ASSERT_EQ(ask({{"rect", {{"x", 140}, {"y", 40}, {"width", 16}, {"height", 16}}}}), "ok");
  EXPECT_TRUE(loop_until([&] { return red_pixels(around(140, 40, 16)) > 10 && red_pixels(around(40, 40, 16)) == 0; }, 10s))
      << "the mark did not follow its box";

  ASSERT_EQ(ask({{"rect", nullptr}}), "ok");
  EXPECT_TRUE(loop_until([&] { return red_pixels(around(140, 40, 16)) == 0; }, 10s)) << "the mark stayed";

  // In a view zoomed twice, the same box of the page is twice as far and as large.
  ASSERT_TRUE(window->set_zoom(2.0));
  ASSERT_EQ(ask({{"rect", box}}), "ok");
  EXPECT_TRUE(loop_until([&] { return red_pixels(around(80, 80, 32)) > 40; }, 10s)) << "the zoomed mark never showed";
  EXPECT_EQ(red_pixels(around(40, 40, 16)), 0) << "the zoomed mark lies where the unzoomed one would";

  for (const auto& wrong : {nlohmann::json{{"rect", {{"x", "a"}, {"y", 0}, {"width", 16}, {"height", 16}}}},
                            nlohmann::json{{"rect", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 16}}}},
                            nlohmann::json{{"rect", 5}}, nlohmann::json::object()}) {
    const auto answer = ask(wrong);
    EXPECT_TRUE(answer.is_string() && answer.get<std::string>().find("rect") != std::string::npos)
        << wrong.dump() << ": " << answer.dump();
  }
  EXPECT_TRUE(red_pixels(around(80, 80, 32)) > 40) << "a refused box took the mark away";

  // A new document starts without the old one's mark.
  {
    std::lock_guard lock(mutex);
    reports.clear();
  }
  (void)app.emit("mark", R"({"reload":true})");
  ASSERT_TRUE(loop_until([&] { return !find_kind(wait_reports(1, 0ms), "listening").is_null(); }, 30s));
  EXPECT_TRUE(loop_until([&] { return red_pixels(around(80, 80, 32)) == 0; }, 10s)) << "the old document's mark stayed";
}

// The pages reach the services the page build lists (the origins of the analytics, public-address
// and release services it configures) and no other address outside our scheme.
TEST_F(WebHostTest, PagesReachTheServicesTheBuildListsAndNoOther) {
  velto::testing::LocalHttpServer listed;
  velto::testing::LocalHttpServer unlisted;
  velto::testing::HttpReply reply;
  reply.headers = {"Access-Control-Allow-Origin: *", "Content-Type: text/plain"};
  reply.chunks = {"203.0.113.7"};
  listed.route("/ip", reply);
  unlisted.route("/ip", reply);
  const std::string origin = listed.url("");
  Pages pages;
  pages.add("/connect-sources.json", nlohmann::json::array({origin, 7}).dump());
  pages.add("/index.html", R"(<!doctype html><html><body><script type="module" src="/t.js"></script></body></html>)");
  pages.add("/t.js", "const ipc = window.__VELTO_IPC__;\n"
                     "const get = (url) => fetch(url).then((r) => r.text(), (e) => 'refused: ' + e.name);\n"
                     "const listed = await get('" + listed.url("/ip") + "');\n"
                     "const unlisted = await get('" + unlisted.url("/ip") + "');\n"
                     "await ipc.invoke('report', { kind: 'fetched', listed, unlisted });\n");
  const auto table = pages.table();
  EXPECT_EQ(listed_connect_sources(*table), std::vector<std::string>{origin});
  HostOptions options;
  options.assets = table;
  options.info = {"Velto", "0.1.22"};
  options.website_data_dir = dir / "webview";
  options.connect_sources = listed_connect_sources(*table);
  auto created = WebHost::create(app, std::move(options));
  ASSERT_TRUE(created.has_value()) << created.error();
  host = *created;
  app.set_window_host(host);
  ASSERT_TRUE(open("index.html"));
  auto fetched = find_kind(wait_reports(1), "fetched");
  ASSERT_FALSE(fetched.is_null());
  EXPECT_EQ(fetched["listed"], "203.0.113.7");
  EXPECT_EQ(fetched["unlisted"], "refused: TypeError");
  EXPECT_EQ(listed.request_count("/ip"), 1u);
  EXPECT_EQ(unlisted.request_count("/ip"), 0u) << "the policy stops the request before it leaves";
}

TEST(WebHostPolicyTest, WithoutAListNoServiceIsListed) {
  Pages pages;
  pages.add("/index.html", "x");
  EXPECT_TRUE(listed_connect_sources(*pages.table()).empty());
  pages.add("/connect-sources.json", "{\"a\": 1}");
  EXPECT_TRUE(listed_connect_sources(*pages.table()).empty());
}

TEST(WebHostPolicyTest, OnlyOurOwnSchemeIsOurs) {
  EXPECT_TRUE(is_own_document("velto://localhost/new.html"));
  EXPECT_TRUE(is_own_document("velto://localhost/index.html#/fx"));
  for (const char* uri : {"velto://evil.example/new.html", "http://localhost/new.html", "about:blank", "",
                          "velto://localhost", "veltox://localhost/new.html"}) {
    EXPECT_FALSE(is_own_document(uri)) << uri;
  }
}

TEST(WebHostPolicyTest, ConnectSourcesCannotOpenAnotherDirective) {
  std::string policy = content_security_policy({"https://releases.example", "https://x; script-src *", ""});
  EXPECT_NE(policy.find("connect-src velto: https://releases.example;"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("script-src *"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src velto:;"), std::string::npos) << policy;
}

// What a second client sees as the active window and the keyboard focus, and a way to make them
// final: a round trip with the window manager, which works through its requests in order.
class FocusWatch {
 public:
  FocusWatch() : display_(XOpenDisplay(nullptr)) {}
  ~FocusWatch() {
    if (display_) XCloseDisplay(display_);
  }
  FocusWatch(const FocusWatch&) = delete;
  FocusWatch& operator=(const FocusWatch&) = delete;
  bool ready() const { return display_ != nullptr; }

  ::Window active() {
    const Atom name = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window found = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), name, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count == 1) {
      found = *reinterpret_cast<::Window*>(data);
    }
    if (data) XFree(data);
    return found;
  }
  ::Window focus() {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }
  // Asks the window manager to activate `window` as a tool does, with no time of its own. Bare, not
  // through platform::Windows: its checks and syncs before the request give the page's late answer
  // time to come first, and the test then missed the fault in 2 of 3 runs.
  void activate(::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }
  // Returns once the window manager has answered a request sent now (the frame extents of a window
  // of ours), and so has handled everything that reached it before.
  bool manager_round_trip() {
    const ::Window probe = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(display_, probe, PropertyChangeMask);
    const Atom extents = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(display_);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      XEvent event;
      if (XCheckTypedWindowEvent(display_, probe, PropertyNotify, &event)) {
        answered = event.xproperty.atom == extents;
      } else {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, 50);
      }
    }
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    return answered;
  }

 private:
  Display* display_;
};

// Runs GTK until it has handled every event the server sent it before now, and the requests that
// handling made have reached the server.
void settle_gtk() {
  GdkDisplay* display = gdk_display_get_default();
  for (int pass = 0; pass < 2; ++pass) {
    gdk_display_sync(display);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  gdk_display_sync(display);
}

// The replay gives its own window the focus and then the window it plays into: the first must not
// take the focus back from the second when its event loop next runs (the window manager asks a GTK
// window to take the focus it was given, and GTK answers late).
TEST_F(WebHostTest, AWindowGivenTheFocusDoesNotTakeItBackFromAWindowFocusedRightAfter) {
  start(Pages().add("index.html", "<html><body>page</body></html>"));
  auto page = open("index.html");
  ASSERT_TRUE(page);
  auto mapped = std::make_shared<bool>(false);
  page->on_event([mapped](WindowEventKind kind) {
    if (kind == WindowEventKind::Mapped) *mapped = true;
    return true;
  });
  ASSERT_TRUE(page->show().has_value());
  ASSERT_TRUE(loop_until([&] { return *mapped; }, 10s));
  velto::testing::XTestWindow other;
  ASSERT_TRUE(other.ready());
  FocusWatch watch;
  ASSERT_TRUE(watch.ready());
  const ::Window page_window = static_cast<::Window>(page->native_handle());
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    watch.activate(other.window());
    ASSERT_TRUE(loop_until([&] { return watch.active() == other.window(); }, 5s));
    std::atomic<bool> done{false};
    std::thread caller([&] {
      EXPECT_TRUE(page->set_focus().has_value());
      watch.activate(other.window());
      done = true;
    });
    const bool returned = loop_until([&] { return done.load(); }, 10s);
    caller.join();
    ASSERT_TRUE(returned);
    // Whatever GTK and the manager still had to do about the page's focus is done after this.
    for (int pass = 0; pass < 2; ++pass) {
      settle_gtk();
      ASSERT_TRUE(watch.manager_round_trip());
    }
    EXPECT_EQ(watch.active(), other.window()) << "the page is " << page_window;
    EXPECT_EQ(watch.focus(), other.window()) << "the page is " << page_window;
  }
}

}  // namespace
}  // namespace velto::framework::gtk
