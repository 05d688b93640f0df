#include "framework/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <random>

namespace velto::framework {
namespace {

// A name no other process uses, so that tests never meet a running program.
std::string unique_identifier() {
  std::random_device random;
  return "com.velto.test." + std::to_string(getpid()) + "." + std::to_string(random());
}

TEST(SingleInstanceTest, TheFirstClaimWinsAndALaterStartHandsOverItsArgumentsAndFolder) {
  std::string id = unique_identifier();
  auto first = claim_single_instance(id, {"velto"}, "/");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->has_value());

  std::vector<std::string> argv{"velto", "--open", "a file with spaces", "tëst ✓"};
  auto later = std::async(std::launch::async, [&] { return claim_single_instance(id, argv, "/tmp/some dir"); });
  auto message = (*first)->accept_one();
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(message->argv, argv);
  EXPECT_EQ(message->cwd, "/tmp/some dir");
  EXPECT_EQ(message->pid, getpid());
  auto answer = later.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(answer->has_value()) << "the later start hands over and holds no lock";
}

TEST(SingleInstanceTest, TheNameIsFreeAgainOnceTheFirstInstanceIsGone) {
  std::string id = unique_identifier();
  {
    auto first = claim_single_instance(id, {}, "/");
    ASSERT_TRUE(first && first->has_value());
  }
  auto next = claim_single_instance(id, {}, "/");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(next->has_value());
}

TEST(SingleInstanceTest, NamesDifferByUserAndDisplay) {
  EXPECT_EQ(single_instance_socket_name("com.velto.app", 0, ":1"), "com.velto.app.instance-0-:1");
  EXPECT_NE(single_instance_socket_name("com.velto.app", 0, ":1"), single_instance_socket_name("com.velto.app", 1, ":1"));
  EXPECT_NE(single_instance_socket_name("com.velto.app", 0, ":1"), single_instance_socket_name("com.velto.app", 0, ":2"));
}

// Connects to the lock's socket and sends `bytes` as they are.
void send_raw(const std::string& id, const std::string& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const char* display = getenv("DISPLAY");
  std::string name = single_instance_socket_name(id, getuid(), display ? display : "");
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(SingleInstanceTest, MalformedMessagesAreRefusedWithTheReason) {
  std::string id = unique_identifier();
  auto lock = claim_single_instance(id, {}, "/");
  ASSERT_TRUE(lock && lock->has_value());
  struct Case {
    std::string bytes;
    const char* error;
  };
  auto with_length = [](std::uint32_t length, std::string body) {
    return std::string(reinterpret_cast<const char*>(&length), 4) + body;
  };
  const Case cases[] = {
      {"", "the later start sent no message"},
      {with_length(2u << 20, ""), "the later start's message is too large (2097152 bytes)"},
      {with_length(10, "short"), "the later start's message was cut short"},
      {with_length(3, "abc"), "the later start's message is malformed"},
  };
  for (const Case& c : cases) {
    send_raw(id, c.bytes);
    auto message = (*lock)->accept_one();
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), c.error);
  }
}

}  // namespace
}  // namespace velto::framework
