/*
 * Exercises how one running program holds a name and how later starts pass it their arguments. A
 * claim ends in an error, in a lock for the first process, or in no lock once the arguments and
 * folder have gone to the holder. The fixture gives such a lock to a server in a temporary folder,
 * whose callbacks fill an Inbox; tests wait on that Inbox before they read it. Raw sockets play
 * the starts that misbehave, and a manual clock drives the deadlines. The remaining tests check
 * the socket's name, the uid at its other end and the privacy of its folder.
 */
#include "framework/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>

#include "support/temp_dir.h"

namespace velto::framework {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Also the file name of the socket: claims and raw clients must use the same one to meet.
constexpr const char* kName = "com.velto.test.instance-:9";

// What the serving thread handed on, gathered for the test thread to wait on.
class Inbox {
 public:
  SingleInstanceServer::OnMessage on_message() {
    return [this](InstanceMessage message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
      changed_.notify_all();
    };
  }
  SingleInstanceServer::OnRefused on_refused() {
    return [this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      refusals_.push_back(reason);
      changed_.notify_all();
    };
  }
  // Waits until `messages` messages and `refusals` refusals have come; the time-out only keeps a
  // broken server from hanging the suite.
  bool wait_for(std::size_t messages, std::size_t refusals) {
    // The counts are running totals since the inbox was made, not since the last wait, so a second
    // message is awaited as 2. Returns false on time-out.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return messages_.size() >= messages && refusals_.size() >= refusals; });
  }
  std::vector<InstanceMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> refusals() {
    std::lock_guard lock(mutex_);
    return refusals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InstanceMessage> messages_;
  std::vector<std::string> refusals_;
};

// A clock that moves only when the test moves it.
struct ManualClock {
  // Atomic because the test thread sets it while the server reads it.
  std::atomic<std::int64_t> ms{0};
  std::function<std::chrono::steady_clock::time_point()> now() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
  }
};

sockaddr_un address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct starts zeroed and one byte is held back, so the path stays terminated. A socket
  // path has to fit in sun_path.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A raw client of the instance socket, for the starts that misbehave.
class RawClient {
 public:
  // A Unix stream connect succeeds as soon as the connection is queued at the listener, so
  // connected() does not show that the server has accepted it.
  explicit RawClient(const fs::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address = address_of(socket);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(); }
  // Lets a vector of clients grow. The source is left with -1, so its destructor does not close
  // the descriptor that has moved on.
  RawClient(RawClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    // The server may have closed its end already; MSG_NOSIGNAL turns the SIGPIPE that would kill
    // the test run into a failed send. A short send counts as failure, and sending nothing
    // succeeds.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // True when the server has closed its end without answering: the connection is at its end, or
  // reset when the server had not read all that was sent.
  bool closed_by_server() {
    pollfd p{fd_, POLLIN, 0};
    // Does not wait: an open, silent connection gives false at once. The close must therefore have
    // happened before whatever the test waited on last.
    if (::poll(&p, 1, 0) != 1) return false;
    char byte;
    ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }
  void close() {
    // The exchange makes a second call harmless, as when a test closes the client and the
    // destructor follows.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string with_length(std::uint32_t length, const std::string& body) {
  // The length goes first as 4 bytes in the machine's own order. It is taken as given, not
  // measured from the body, so a test can announce 10 bytes and send 5.
  return std::string(reinterpret_cast<const char*>(&length), 4) + body;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Claims the instance as the first process and serves it with `options`.
  void serve(InstanceServerOptions options = {}) {
    auto lock = claim_single_instance(folder(), kName, {"velto"}, "/");
    ASSERT_TRUE(lock.has_value()) << lock.error();
    ASSERT_TRUE(lock->has_value());
    // The lock moves into the server, so the name stays taken for as long as the server lives.
    auto started = SingleInstanceServer::start(std::move(**lock), inbox.on_message(), inbox.on_refused(),
                                               std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }
  // A later start of this program, run to its end on another thread.
  std::future<std::expected<std::optional<SingleInstanceLock>, std::string>> later_start(
      std::vector<std::string> argv, std::string cwd) {
    // The async policy starts the claim at once on its own thread instead of deferring it to
    // get(). The arguments are moved into the task, so the caller's copies may go.
    return std::async(std::launch::async, [this, argv = std::move(argv), cwd = std::move(cwd)] {
      return claim_single_instance(folder(), kName, argv, cwd);
    });
  }
  fs::path folder() const { return dir.path(); }
  fs::path socket() const { return dir / kName; }

  // Members are destroyed in reverse order: the server goes before the inbox its callbacks write
  // to, and before the folder that holds its socket.
  testing::TempDir dir;  // made by mkdtemp: a private folder of the user
  Inbox inbox;
  std::unique_ptr<SingleInstanceServer> server;
};

TEST_F(SingleInstanceTest, TheFirstClaimWinsAndALaterStartHandsOverItsArgumentsAndFolder) {
  serve();
  std::vector<std::string> argv{"velto", "--open", "a file with spaces", "tëst ✓"};
  auto answer = later_start(argv, "/tmp/some dir").get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(answer->has_value()) << "the later start hands over and holds no lock";
  ASSERT_TRUE(inbox.wait_for(1, 0));
  auto messages = inbox.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].argv, argv);
  EXPECT_EQ(messages[0].cwd, "/tmp/some dir");
  // The later start is a thread of this same process, so the sender's pid is our own.
  EXPECT_EQ(messages[0].pid, getpid());
  EXPECT_TRUE(inbox.refusals().empty());
}

TEST_F(SingleInstanceTest, TheNameIsFreeAgainOnceTheFirstInstanceIsGone) {
  {
    // No server is started here: the lock alone holds the name, and its end at the closing brace
    // removes the socket file.
    auto first = claim_single_instance(folder(), kName, {}, "/");
    ASSERT_TRUE(first && first->has_value());
  }
  EXPECT_FALSE(fs::exists(socket())) << "the socket file goes with its instance";
  auto next = claim_single_instance(folder(), kName, {}, "/");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(next->has_value());
}

TEST_F(SingleInstanceTest, ASocketFileLeftByAnInstanceThatDiedIsTakenOver) {
  // What a crash leaves: a bound socket file that nobody listens on, and a lock nobody holds.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = address_of(socket());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(socket()));
  // Binding to a path that already exists fails, so the claim has to clear the dead file away
  // first instead of taking it for a running instance.
  auto claim = claim_single_instance(folder(), kName, {}, "/");
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(claim->has_value());
}

TEST(SingleInstanceNameTest, NamesDifferByDisplayAndHoldNoFolderSeparator) {
  EXPECT_EQ(single_instance_socket_name("com.velto.app", ":1"), "com.velto.app.instance-:1");
  EXPECT_NE(single_instance_socket_name("com.velto.app", ":1"), single_instance_socket_name("com.velto.app", ":2"));
  // The display becomes part of a file name, so each slash turns into an underscore while the
  // colon stays. An empty display leaves the bare dash at the end.
  EXPECT_EQ(single_instance_socket_name("com.velto.app", "/tmp/launch/org.x:0"), "com.velto.app.instance-_tmp_launch_org.x:0");
  EXPECT_EQ(single_instance_socket_name("com.velto.app", ""), "com.velto.app.instance-");
}

TEST_F(SingleInstanceTest, MalformedMessagesAreRefusedWithTheReasonAndNeverHandedOn) {
  serve();
  struct Case {
    // A std::string rather than a C string, because a message can hold zero bytes; the last case
    // passes its length of 4 for the same reason.
    std::string bytes;
    const char* error;
  };
  // The size is judged from the length alone: 2u << 20 is 2097152, refused with no body sent. "ab"
  // breaks off inside the 4 length bytes. The malformed ones arrive whole but hold no zero byte,
  // nothing at all, or a last part without its closing zero.
  const Case cases[] = {
      {"", "the later start sent no message"},
      {with_length(2u << 20, ""), "the later start's message is too large (2097152 bytes)"},
      {with_length(10, "short"), "the later start's message was cut short"},
      {"ab", "the later start's message was cut short"},
      {with_length(3, "abc"), "the later start's message is malformed"},
      {with_length(0, ""), "the later start's message is malformed"},
      {with_length(4, std::string("/\0ab", 4)), "the later start's message is malformed"},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RawClient client(socket());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.bytes));
    // The close tells the server that nothing more will come. Without it the unfinished messages
    // would stay open until their deadline.
    client.close();
    // One refusal is awaited for each case, so back() below belongs to the message just sent.
    ASSERT_TRUE(inbox.wait_for(0, ++count));
    EXPECT_EQ(inbox.refusals().back(), c.error);
  }
  EXPECT_TRUE(inbox.messages().empty());
}

TEST_F(SingleInstanceTest, ASlowDripDoesNotHoldUpARealStartAndIsCutAtItsDeadline) {
  ManualClock clock;
  serve({.deadline = 1000ms, .max_open = 4, .now = clock.now()});
  RawClient drip(socket());
  ASSERT_TRUE(drip.connected());
  // The body is the folder and one argument, each closed by a zero byte: 1 + 1 + 4 + 1 = 7 bytes.
  // With the length that makes 11, of which the three sends deliver 1, 5 and 1, so the message
  // stays unfinished.
  std::string message = with_length(7, std::string("/\0drip\0", 7));
  ASSERT_TRUE(drip.send(message.substr(0, 1)));
  ASSERT_TRUE(drip.send(message.substr(1, 5)));

  // Gets through only if the server is not stuck reading the drip, whose message is still
  // incomplete.
  auto answer = later_start({"velto", "real"}, "/home").get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(inbox.wait_for(1, 0));
  ASSERT_TRUE(drip.send(message.substr(6, 1)));

  // Just short of the deadline the drip is still waited for; at the deadline it is dropped.
  clock.ms = 999;
  // Moving the manual clock does not rouse the serving thread, so it is woken to look at the time
  // again.
  server->wake();
  // A whole start handled after the wake shows that the server has been round at 999 ms. Without
  // it the check on the drip could run before the server had looked at the clock.
  auto real_again = later_start({"velto", "again"}, "/home").get();
  ASSERT_TRUE(real_again.has_value()) << real_again.error();
  ASSERT_TRUE(inbox.wait_for(2, 0));
  EXPECT_FALSE(drip.closed_by_server());
  clock.ms = 1000;
  server->wake();
  ASSERT_TRUE(inbox.wait_for(2, 1));
  EXPECT_EQ(inbox.refusals(), (std::vector<std::string>{"the later start's message did not arrive whole within 1000 ms"}));
  EXPECT_TRUE(drip.closed_by_server());
  auto messages = inbox.messages();
  ASSERT_EQ(messages.size(), 2u) << "the unfinished message is never handed on";
  EXPECT_EQ(messages[0].argv, (std::vector<std::string>{"velto", "real"}));
  EXPECT_EQ(messages[1].argv, (std::vector<std::string>{"velto", "again"}));
}

TEST_F(SingleInstanceTest, ManySilentConnectionsDoNotHoldUpARealStartAndAtMostTheCapStaysOpen) {
  ManualClock clock;  // never moves: no silent connection reaches its deadline
  serve({.deadline = 1000ms, .max_open = 4, .now = clock.now()});
  std::vector<RawClient> silent;
  // With the real start, 18 connections meet a cap of 4. From the fifth on, each newcomer pushes
  // out the oldest open one, so the first 14 go and the last 3 silent ones remain.
  for (int i = 0; i < 17; ++i) {
    silent.emplace_back(socket());
    ASSERT_TRUE(silent.back().connected());
  }
  auto answer = later_start({"velto", "real"}, "/").get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(inbox.wait_for(1, 0));
  EXPECT_EQ(inbox.messages()[0].argv, (std::vector<std::string>{"velto", "real"}));
  // The real start came last, so every silent one was taken before it; 3 stay open beside it.
  std::size_t closed = 0;
  for (auto& client : silent) closed += client.closed_by_server() ? 1 : 0;
  EXPECT_EQ(closed, 14u);
  auto refusals = inbox.refusals();
  ASSERT_EQ(refusals.size(), 14u);
  EXPECT_EQ(refusals[0], "dropped a later start that had not finished its message, to make room for a newer one");
  // The end of a stream can be read again and again, so asking a client a second time gives the
  // same answer.
  EXPECT_TRUE(silent.front().closed_by_server()) << "the oldest go first";
  EXPECT_FALSE(silent.back().closed_by_server());
}

TEST_F(SingleInstanceTest, StoppingTheServerClosesOpenConnectionsAndFreesTheName) {
  serve();
  RawClient silent(socket());
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(silent.send("ab"));
  // The connection must be closed by the time this returns, as the next check does not wait. The
  // two bytes sent may end it with a reset instead of a plain end, and closed_by_server accepts
  // both.
  server.reset();
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(inbox.messages().empty());
  auto next = claim_single_instance(folder(), kName, {}, "/");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(next->has_value());
}

TEST(InstancePeerTest, APeerOfAnotherUidIsRefused) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Both ends of the pair belong to this process, so the peer's uid is our own. Expecting the next
  // uid up gives a mismatch without a second user.
  EXPECT_TRUE(check_instance_peer(pair[0], getuid()).has_value());
  auto other = check_instance_peer(pair[0], getuid() + 1);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "the instance socket is served by another user (uid " + std::to_string(getuid()) + ")");
  close(pair[0]);
  close(pair[1]);
}

TEST(InstancePeerTest, AStartSendsNothingToAListenerOfAnotherUser) {
  testing::TempDir dir;
  fs::path path = dir / "listener";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = address_of(path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The listener is ours; the start is told to expect another uid, which is what it sees of a
  // stranger's listener.
  auto sent = hand_over_to_instance(path, getuid() + 1, {"velto", "secret"}, "/home/me");
  ASSERT_FALSE(sent.has_value());
  EXPECT_FALSE(sent.error().retry);
  EXPECT_EQ(sent.error().text, "the instance socket is served by another user (uid " + std::to_string(getuid()) + ")");
  int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char byte;
  // Blocks until data or the end arrives. 0 means the start closed its connection without writing.
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0) << "not a byte of the arguments or the folder was sent";
  ::close(peer);
  ::close(listener);
}

// The real case: a listener started by another user. Only root can become another user.
TEST(InstancePeerTest, AClaimRefusesAListenerStartedByAnotherUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  testing::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // so that the stranger can bind in it
  fs::path path = dir / "stranger";
  // Carries two bytes from the child: one once it listens, then one that says whether it received
  // anything. The other pipe runs the opposite way and keeps the child alive until the parent
  // closes its end.
  int ready[2];
  int hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork();
  // The child leaves only through _exit, so it runs no destructors: a normal return would let its
  // copy of the TempDir clean up the folder under the parent. The codes 1 to 4 tell which step
  // failed.
  if (child == 0) {
    close(ready[0]);
    close(hold[1]);
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) _exit(2);
    char ok = 1;
    if (write(ready[1], &ok, 1) != 1) _exit(3);
    char byte;
    // Report whether the start sent anything, then wait for the parent to let go.
    int peer = ::accept(fd, nullptr, nullptr);
    ssize_t got = ::recv(peer, &byte, 1, 0);
    char sent = got > 0 ? 1 : 0;
    if (write(ready[1], &sent, 1) != 1) _exit(4);
    // Returns when the parent closes its end of the pipe, or when the parent dies, so the child is
    // not left behind.
    [[maybe_unused]] ssize_t ignored = read(hold[0], &byte, 1);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // With the parent's own write end closed, a child that dies early makes the read below end at
  // once instead of hanging.
  close(ready[1]);
  close(hold[0]);
  char ok = 0;
  // Waits until the child listens; an earlier connect would fail for want of a listener instead of
  // reaching the uid check.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  auto sent = hand_over_to_instance(path, getuid(), {"velto"}, "/root");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "the instance socket is served by another user (uid 65534)");
  // Starts at 1, so the 0 expected below can only have come from the child.
  char got = 1;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 0) << "the stranger received nothing";
  close(hold[1]);
  close(ready[0]);
  int status = 0;
  // Collects the child, and an exit code of 0 confirms that each of its steps worked.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

mode_t mode_of(const fs::path& path) {
  struct stat info{};
  // lstat looks at a link itself, not at its target. The mask below drops the file type and keeps
  // the permission bits with setuid, setgid and sticky. EXPECT is used because ASSERT cannot
  // return from a function that gives a value.
  EXPECT_EQ(lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(PrivateFolderTest, AMissingFolderIsMadeForTheUserAloneAndOthersAreRefused) {
  testing::TempDir dir;
  ASSERT_TRUE(make_private_folder(dir / "fresh", getuid()).has_value());
  EXPECT_EQ(mode_of(dir / "fresh"), 0700u);
  EXPECT_TRUE(make_private_folder(dir / "fresh", getuid()).has_value()) << "a folder of our own is used again";

  fs::create_directory(dir / "open");
  // Set explicitly because the mode of a new folder depends on the umask, and the expected
  // messages name exact modes.
  fs::permissions(dir / "open", fs::perms(0755));
  fs::create_directory(dir / "group");
  // Passage for the group alone, with no right to read, is already enough for a refusal.
  fs::permissions(dir / "group", fs::perms(0710));
  // Points at a folder that would pass by itself, so the refusal shows that the link is judged and
  // not followed.
  fs::create_symlink(dir / "fresh", dir / "link");
  { std::ofstream(dir / "file") << "x"; }
  const std::string uid = std::to_string(getuid());
  struct Case {
    std::string name;
    // The uid the folder is expected to belong to. One above our own stands in for a foreign owner
    // without needing root.
    uid_t uid;
    std::string error;
  };
  const Case cases[] = {
      {"open", getuid(), (dir / "open").string() + " is open to other users (mode 0755)"},
      {"group", getuid(), (dir / "group").string() + " is open to other users (mode 0710)"},
      {"link", getuid(), (dir / "link").string() + " is not a folder"},
      {"file", getuid(), (dir / "file").string() + " is not a folder"},
      {"fresh", getuid() + 1, (dir / "fresh").string() + " belongs to uid " + uid + ", not to uid " + std::to_string(getuid() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = make_private_folder(dir / c.name, c.uid);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), c.error);
  }
  EXPECT_EQ(mode_of(dir / "open"), 0755u) << "a refused folder is left as it was";
  // Only the last folder of a path is made; a missing parent is an error.
  auto missing_parent = make_private_folder(dir / "no" / "such", getuid());
  ASSERT_FALSE(missing_parent.has_value());
  EXPECT_EQ(missing_parent.error(), "cannot create " + (dir / "no" / "such").string() + ": No such file or directory");
}

TEST(PrivateFolderTest, TheInstanceFolderIsTheRuntimeFolderWhenPrivateElseAPrivateFolderInTemp) {
  testing::TempDir dir;
  fs::create_directory(dir / "run");
  fs::permissions(dir / "run", fs::perms(0700));
  fs::create_directory(dir / "shared-run");
  fs::permissions(dir / "shared-run", fs::perms(0777));
  fs::create_directory(dir / "tmp");
  // The fallback carries the uid in its name, so users who share a temporary folder do not meet in
  // it.
  const std::string fallback = (dir / "tmp" / ("com.velto.app-" + std::to_string(getuid()))).string();
  struct Case {
    const char* what;
    std::optional<std::string> runtime;
    std::string expected;
  };
  const Case cases[] = {
      {"a private runtime folder", (dir / "run").string(), (dir / "run").string()},
      {"no runtime folder", std::nullopt, fallback},
      {"a runtime folder open to others", (dir / "shared-run").string(), fallback},
  };
  // The second case creates the fallback and the third finds it there, so making it and using it
  // again are both covered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PathInputs in;
    in.identifier = "com.velto.app";
    in.tmpdir = (dir / "tmp").string();
    in.xdg_runtime_dir = c.runtime;
    auto folder = single_instance_folder(PathResolver(in), "com.velto.app", getuid());
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(folder->string(), c.expected);
  }
  EXPECT_EQ(mode_of(fallback), 0700u);

  // A fallback that someone else prepared is refused, not used.
  fs::permissions(fallback, fs::perms(0777));
  // No data folder is given here, so there is nowhere else to go and the refusal comes back as the
  // error.
  PathInputs in;
  in.identifier = "com.velto.app";
  in.tmpdir = (dir / "tmp").string();
  auto refused = single_instance_folder(PathResolver(in), "com.velto.app", getuid());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), fallback + " is open to other users (mode 0777)");

  // With a data folder of the user's own, a name someone else took in the temporary folder cannot
  // stop the program: the socket goes there instead, and stays there once the name is free again.
  fs::permissions(fallback, fs::perms(0700));
  // Only root can give a folder away. Any other user opens it to others instead, which gets it
  // refused just the same.
  if (getuid() == 0) ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
  else fs::permissions(fallback, fs::perms(0755));
  in.xdg_data_home = (dir / "data").string();
  // None of these folders exists yet, so the whole chain has to be made, ending in a private one.
  const fs::path own = dir / "data" / "com.velto.app" / "run";
  auto moved = single_instance_folder(PathResolver(in), "com.velto.app", getuid());
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(*moved, own);
  EXPECT_EQ(mode_of(own), 0700u);
  fs::remove(fallback);
  // The choice must not change while an instance may be running: a claim looks only in its own
  // folder, so two starts that chose different ones would each take the lock.
  EXPECT_EQ(single_instance_folder(PathResolver(in), "com.velto.app", getuid()), moved);
  EXPECT_FALSE(fs::exists(fallback));
}

}  // namespace
}  // namespace velto::framework
