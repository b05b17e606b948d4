// Who listens on a port: the kernel's socket tables read from recorded text (addresses as a
// little-endian machine prints them) and from this process's own sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/port_listeners.h"
#include "posix_support.h"

namespace lumivane::posix {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Port 8000 is 1F40; 8001 is 1F41. Columns: sl, local, remote, state, queues, timer,
// retransmits, uid, timeout, inode, ...
constexpr const char* kTcp4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4301 1 0 100 0 0 10 0\n"
    "   1: 00000000:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4302 1 0 100 0 0 10 0\n"
    "   2: 0200007F:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000     7        0 4303 1 0 100 0 0 10 0\n"
    // another port, a connection rather than a listener, an address beyond the loopback
    "   3: 0100007F:1F41 00000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 4304 1 0 100 0 0 10 0\n"
    "   4: 0100007F:1F40 0100007F:C350 01 00000000:00000000 00:00000000 00000000    33        0 4305 1 0 100 0 0 10 0\n"
    "   5: 0500000A:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 4306 1 0 100 0 0 10 0\n"
    // garbled and cut-off lines
    "   6: 0100007F:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000    xx        0 4307\n"
    "   7: 0100007G:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 4308\n"
    "   8: 0100007F:1F40 00000000:0000 0A\n"
    "   9: 0100007F";

constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1F40 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 5301 1 0 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:1F40 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5302 1 0 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:1F40 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 5303 1 0 100 0 0 10 0\n"
    // a mapped address beyond the loopback, a link-local address, a closing socket
    "   3: 0000000000000000FFFF00000100000A:1F40 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 5304 1 0 100 0 0 10 0\n"
    "   4: 000080FE000000000000000001000000:1F40 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 5305 1 0 100 0 0 10 0\n"
    "   5: 00000000000000000000000001000000:1F40 00000000000000000000000001000000:D431 06 00000000:00000000 00:00000000 00000000    33        0 0 3 0\n"
    // ::ffff:0.0.0.0, the IPv4 wildcard on a dual-stack socket
    "   6: 0000000000000000FFFF000000000000:1F40 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  4242        0 5307 1 0 100 0 0 10 0\n"
    // a v4 address in the v6 table is not an address there
    "   7: 0100007F:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 5306 1 0 100 0 0 10 0\n";

TEST(TcpTables, ListenersOnThePortThatReachTheLoopback) {
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the recorded tables are a little-endian machine's";
  }
  EXPECT_THAT(parseTcpListeners(kTcp4, TcpTable::V4, 8000),
              UnorderedElementsAre(PortListener{"127.0.0.1", 1000}, PortListener{"0.0.0.0", 0},
                                   PortListener{"127.0.0.2", 7}));
  EXPECT_THAT(parseTcpListeners(kTcp6, TcpTable::V6, 8000),
              UnorderedElementsAre(PortListener{"::1", 65534}, PortListener{"::", 1000},
                                   PortListener{"::ffff:127.0.0.1", 33},
                                   PortListener{"::ffff:0.0.0.0", 4242}));
  EXPECT_THAT(parseTcpListeners(kTcp4, TcpTable::V4, 8001),
              UnorderedElementsAre(PortListener{"127.0.0.1", 33}));
  EXPECT_THAT(parseTcpListeners(kTcp4, TcpTable::V6, 8000), IsEmpty());
  EXPECT_THAT(parseTcpListeners("", TcpTable::V4, 8000), IsEmpty());
}

// A listening socket of this process on an ephemeral loopback port, or -1.
class Listener {
 public:
  Listener(int family, const char* address) {
    descriptor_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) return;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &in->sin_addr);
      length = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &in6->sin6_addr);
      length = sizeof *in6;
    }
    if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(descriptor_, 1) != 0 ||
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
      ::close(descriptor_);
      descriptor_ = -1;
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~Listener() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  bool ok() const { return descriptor_ >= 0; }
  std::uint16_t port() const { return port_; }

 private:
  int descriptor_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TcpTables, FindsThisProcesssOwnListenersWithItsUid) {
  const Listener v4(AF_INET, "127.0.0.1");
  ASSERT_TRUE(v4.ok());
  const std::uint32_t uid = ::getuid();
  EXPECT_THAT(loopbackListeners(v4.port()), Contains(PortListener{"127.0.0.1", uid}));

  const Listener v6(AF_INET6, "::1");
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_THAT(loopbackListeners(v6.port()), Contains(PortListener{"::1", uid}));
  // The two ephemeral ports may happen to be the same number: then both listen on it.
  if (v6.port() != v4.port()) {
    EXPECT_THAT(loopbackListeners(v4.port()), Not(Contains(PortListener{"::1", uid})));
  }
}

// A recorded table written to a file, read back through a read(2) that a case may make fail.
class SocketTableFile : public ::testing::Test {
 protected:
  void SetUp() override { testing::writeFile(path, kTcp4); }
  testing::TemporaryDirectory directory;
  const std::filesystem::path path = directory / "tcp";
};

TEST_F(SocketTableFile, IsReadWholeOrNotAtAll) {
  const std::size_t size = std::string_view(kTcp4).size();
  // Each read hands over at most `piece` bytes; after `failAfter` bytes reads fail with
  // `error` once (EINTR) or for good.
  struct Case {
    const char* name;
    std::size_t maxBytes;
    std::size_t piece;
    std::optional<std::size_t> failAfter;
    int error;
    bool whole;  // else unreadable
  };
  const Case cases[] = {
      {"in one read", kMaxTableBytes, 1 << 20, std::nullopt, 0, true},
      {"in small pieces", kMaxTableBytes, 7, std::nullopt, 0, true},
      {"interrupted part-way", kMaxTableBytes, 100, 200, EINTR, true},
      {"error part-way", kMaxTableBytes, 100, 200, EIO, false},
      {"error at once", kMaxTableBytes, 100, 0, EIO, false},
      {"error at the end", kMaxTableBytes, 100, size, EIO, false},
      {"one byte under the bound", size + 1, 64, std::nullopt, 0, true},
      {"at the bound", size, 64, std::nullopt, 0, false},
      {"over the bound", size - 1, 64, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    std::size_t given = 0;
    bool failed = false;
    const ReadCall read = [&](int descriptor, char* buffer, std::size_t room) -> ssize_t {
      if (c.failAfter && given >= *c.failAfter && !(failed && c.error == EINTR)) {
        failed = true;
        errno = c.error;
        return -1;
      }
      const ssize_t got = ::read(descriptor, buffer, std::min(room, c.piece));
      if (got > 0) given += static_cast<std::size_t>(got);
      return got;
    };
    const std::optional<std::string> table = readSocketTable(path, c.maxBytes, read);
    if (c.whole) {
      EXPECT_EQ(table, std::string(kTcp4)) << c.name;
    } else {
      EXPECT_EQ(table, std::nullopt) << c.name;
    }
  }
  EXPECT_EQ(readSocketTable(directory / "missing"), std::nullopt);
}

// A table that never ends, read at the real bound: no part of it is taken for the whole.
TEST(SocketTable, WithoutAnEndIsUnreadableAtTheBound) {
  testing::TemporaryDirectory directory;
  testing::writeFile(directory / "tcp", "");
  const std::string_view line(kTcp4);
  std::size_t given = 0;
  const ReadCall endless = [&](int, char* buffer, std::size_t room) -> ssize_t {
    const std::size_t n = std::min(room, line.size());
    std::copy_n(line.data(), n, buffer);
    given += n;
    return static_cast<ssize_t>(n);
  };
  // Not EXPECT_EQ: a failure would print 32 MiB of table.
  EXPECT_FALSE(readSocketTable(directory / "tcp", kMaxTableBytes, endless).has_value());
  EXPECT_GE(given, kMaxTableBytes);
  EXPECT_LT(given, kMaxTableBytes + 64 * 1024);
}

}  // namespace
}  // namespace lumivane::posix
