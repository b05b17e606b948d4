// Who listens on a port: the kernel's socket tables read from recorded text (addresses as a
// little-endian machine prints them), socket-diagnostics replies laid out byte for byte as the
// kernel sends them, and this process's own sockets seen both ways, and where netlink is
// refused.
#include <arpa/inet.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/port_listeners.h"
#include "platform/posix/unix_basics.h"
#include "posix_support.h"

namespace lumivane::posix {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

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

// A listening socket of this process on an ephemeral port of `address`, or -1. `listening`
// false leaves it bound only.
class Listener {
 public:
  Listener(int family, const char* address, bool listening = true) {
    descriptor_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) return;
    const int dualStack = 0;
    if (family == AF_INET6) {
      ::setsockopt(descriptor_, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
    }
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
        (listening && ::listen(descriptor_, 1) != 0) ||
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
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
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

// Both readers see the same listeners on each port of a mix of this process's sockets: each
// loopback-reaching address, a socket that is bound but not listening, and a connection made
// to and accepted from a listener, on the listener's port but not itself listening.
TEST(ListenersBothWays, NetlinkAndTheTablesAgree) {
  const std::uint32_t uid = ::getuid();
  {
    const Descriptor diag(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.isOpen()) GTEST_SKIP() << "no socket diagnostics here";
  }

  struct Case {
    int family;
    const char* address;
    bool listening;
    std::vector<PortListener> expected;  // on its port, from both readers
  };
  const Case cases[] = {
      {AF_INET, "127.0.0.1", true, {{"127.0.0.1", uid}}},
      {AF_INET, "0.0.0.0", true, {{"0.0.0.0", uid}}},
      {AF_INET6, "::1", true, {{"::1", uid}}},
      {AF_INET6, "::", true, {{"::", uid}}},
      {AF_INET6, "::ffff:127.0.0.1", true, {{"::ffff:127.0.0.1", uid}}},
      {AF_INET, "127.0.0.1", false, {}},
  };
  std::vector<std::unique_ptr<Listener>> sockets;
  for (const Case& c : cases) {
    sockets.push_back(std::make_unique<Listener>(c.family, c.address, c.listening));
    ASSERT_TRUE(sockets.back()->ok()) << c.address;
  }
  // A connection to the first listener: two established sockets, one on its port.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(sockets[0]->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const int accepted = ::accept4(sockets[0]->descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::uint16_t port = sockets[i]->port();
    const std::optional<std::vector<PortListener>> byNetlink = netlinkListeners(port);
    ASSERT_TRUE(byNetlink.has_value()) << cases[i].address;
    EXPECT_THAT(*byNetlink, UnorderedElementsAreArray(cases[i].expected)) << cases[i].address;
    EXPECT_THAT(tableListeners(port), UnorderedElementsAreArray(*byNetlink)) << cases[i].address;
    EXPECT_THAT(loopbackListeners(port), UnorderedElementsAreArray(*byNetlink));
  }
  ::close(accepted);
  ::close(client);
}

// A sandbox that refuses netlink sockets (some container runtimes do): a child whose
// socket(AF_NETLINK, ...) fails with EACCES still finds this process's listener, in the text
// tables.
TEST(ListenersBothWays, WhereNetlinkIsRefusedTheTablesAnswer) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
  GTEST_SKIP() << "no seccomp filter written for this architecture";
  constexpr std::uint32_t kArchitecture = 0;
#endif
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the filter reads the low half of the first argument";
  }
  const Listener listener(AF_INET, "127.0.0.1");
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = listener.port();
  const std::uint32_t uid = ::getuid();

  // socket(AF_NETLINK, ...) fails with EACCES; every other call goes through.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};

  // What the child found, as its exit status.
  enum Outcome { Found = 0, NoFilter = 70, NetlinkNotRefused, NetlinkAnswered, NotFound };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(NoFilter);
    }
    if (::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG) >= 0 || errno != EACCES) {
      ::_exit(NetlinkNotRefused);
    }
    if (netlinkListeners(port)) ::_exit(NetlinkAnswered);
    const std::vector<PortListener> found = loopbackListeners(port);
    const bool ours = std::find(found.begin(), found.end(), PortListener{"127.0.0.1", uid}) !=
                      found.end();
    ::_exit(ours ? Found : NotFound);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  if (WEXITSTATUS(status) == NoFilter) GTEST_SKIP() << "seccomp filters are not allowed here";
  EXPECT_EQ(WEXITSTATUS(status), Found);
}

// Run as root, a child that becomes another user listens on the loopback: both readers name
// that user.
TEST(ListenersBothWays, NameAnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become another user";
  constexpr std::uint32_t kNobody = 65534;
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here: the parent has threads. The child keeps no
    // write end of its own pipe, so that the parent's closing it is the end of the file.
    ::close(toChild[1]);
    ::close(toParent[0]);
    std::uint16_t port = 0;
    if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
        ::setresuid(kNobody, kNobody, kNobody) == 0) {
      const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          ::listen(socket, 1) == 0 &&
          ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
      }
    }
    [[maybe_unused]] const ssize_t told = ::write(toParent[1], &port, sizeof port);
    char done;
    [[maybe_unused]] const ssize_t heard = ::read(toChild[0], &done, 1);
    ::_exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  std::uint16_t port = 0;
  EXPECT_EQ(::read(toParent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  EXPECT_NE(port, 0) << "the child could not listen as uid " << kNobody;
  if (port != 0) {
    const std::optional<std::vector<PortListener>> byNetlink = netlinkListeners(port);
    ASSERT_TRUE(byNetlink.has_value());
    EXPECT_THAT(*byNetlink, UnorderedElementsAre(PortListener{"127.0.0.1", kNobody}));
    EXPECT_THAT(tableListeners(port), UnorderedElementsAreArray(*byNetlink));
  }
  ::close(toChild[1]);
  ::close(toParent[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

// Socket-diagnostics replies built byte for byte as the kernel lays them out.
class DiagBytes {
 public:
  explicit DiagBytes(std::uint32_t sequence) : sequence_(sequence) {}

  // A socket of `family` in `state` at `address`:`port` owned by `uid`, with `extra` bytes of
  // attributes after the fixed part (which leave the message unaligned unless a multiple of 4).
  DiagBytes& socket(int family, const char* address, std::uint16_t port, std::uint32_t uid,
                    std::uint8_t state = TCP_LISTEN, std::size_t extra = 0) {
    inet_diag_msg body{};
    body.idiag_family = static_cast<std::uint8_t>(family);
    body.idiag_state = state;
    body.id.idiag_sport = htons(port);
    ::inet_pton(family, address, body.id.idiag_src);
    body.idiag_uid = uid;
    std::vector<unsigned char> bytes(sizeof body + extra, 0xAB);
    std::memcpy(bytes.data(), &body, sizeof body);
    return message(SOCK_DIAG_BY_FAMILY, bytes);
  }
  DiagBytes& done() { return message(NLMSG_DONE, std::vector<unsigned char>(4, 0)); }
  DiagBytes& error(int code) {
    nlmsgerr body{};
    body.error = -code;
    std::vector<unsigned char> bytes(sizeof body);
    std::memcpy(bytes.data(), &body, sizeof body);
    return message(NLMSG_ERROR, bytes);
  }
  DiagBytes& message(std::uint16_t type, const std::vector<unsigned char>& body,
                     std::optional<std::uint32_t> length = std::nullopt) {
    while (bytes_.size() % NLMSG_ALIGNTO != 0) bytes_.push_back(0);
    nlmsghdr header{};
    header.nlmsg_len = length.value_or(static_cast<std::uint32_t>(sizeof header + body.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_MULTI;
    header.nlmsg_seq = sequence_;
    const auto* raw = reinterpret_cast<const unsigned char*>(&header);
    bytes_.insert(bytes_.end(), raw, raw + sizeof header);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::uint32_t sequence_;
  std::vector<unsigned char> bytes_;
};

// Parses `bytes` from a buffer of exactly their size (so a read past the end is one a memory
// checker sees), for a request numbered 7 asking about port 8000.
std::pair<DiagReply, std::vector<PortListener>> parseDiag(const std::vector<unsigned char>& bytes,
                                                          int family) {
  const auto exact = std::make_unique<unsigned char[]>(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  std::vector<PortListener> listeners;
  const DiagReply reply =
      parseDiagListeners(std::span(exact.get(), bytes.size()), 7, family, 8000, listeners);
  return {reply, listeners};
}

TEST(DiagReplies, ListenersOnThePortThatReachTheLoopback) {
  DiagBytes v4(7);
  v4.socket(AF_INET, "127.0.0.1", 8000, 1000)
      .socket(AF_INET, "0.0.0.0", 8000, 0, TCP_LISTEN, 3)  // unaligned: attributes follow
      .socket(AF_INET, "127.0.0.2", 8000, 7)
      .socket(AF_INET, "127.0.0.1", 8001, 33)
      .socket(AF_INET, "127.0.0.1", 8000, 33, TCP_ESTABLISHED)
      .socket(AF_INET, "10.0.0.5", 8000, 33)
      .done();
  EXPECT_EQ(parseDiag(v4.bytes(), AF_INET),
            std::pair(DiagReply::Done,
                      std::vector<PortListener>{
                          {"127.0.0.1", 1000}, {"0.0.0.0", 0}, {"127.0.0.2", 7}}));

  DiagBytes v6(7);
  v6.socket(AF_INET6, "::1", 8000, 65534)
      .socket(AF_INET6, "::", 8000, 1000)
      .socket(AF_INET6, "::ffff:127.0.0.1", 8000, 33)
      .socket(AF_INET6, "::ffff:0.0.0.0", 8000, 4242)
      .socket(AF_INET6, "::ffff:10.0.0.1", 8000, 33)
      .socket(AF_INET6, "fe80::1", 8000, 33)
      .socket(AF_INET6, "::1", 8000, 33, TCP_CLOSE_WAIT)
      .done();
  EXPECT_EQ(parseDiag(v6.bytes(), AF_INET6),
            std::pair(DiagReply::Done,
                      std::vector<PortListener>{{"::1", 65534},
                                                {"::", 1000},
                                                {"::ffff:127.0.0.1", 33},
                                                {"::ffff:0.0.0.0", 4242}}));
}

TEST(DiagReplies, ADumpInSeveralBuffersEndsOnlyAtItsEnd) {
  DiagBytes first(7);
  first.socket(AF_INET, "127.0.0.1", 8000, 1).socket(AF_INET, "127.0.0.1", 8000, 2, TCP_LISTEN, 5);
  DiagBytes last(7);
  last.socket(AF_INET, "127.0.0.1", 8000, 3).done();
  std::vector<PortListener> listeners;
  EXPECT_EQ(parseDiagListeners(first.bytes(), 7, AF_INET, 8000, listeners), DiagReply::More);
  EXPECT_EQ(parseDiagListeners(last.bytes(), 7, AF_INET, 8000, listeners), DiagReply::Done);
  EXPECT_EQ(listeners, (std::vector<PortListener>{
                           {"127.0.0.1", 1}, {"127.0.0.1", 2}, {"127.0.0.1", 3}}));
}

TEST(DiagReplies, ErrorsAndMalformedBytesAreNoAnswer) {
  const std::vector<unsigned char> listener =
      DiagBytes(7).socket(AF_INET, "127.0.0.1", 8000, 1).bytes();
  const std::vector<unsigned char> shortBody(sizeof(inet_diag_msg) - 1, 0);
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"an error reply", DiagBytes(7).error(ENOENT).bytes()},
      {"an error after listeners", DiagBytes(7).socket(AF_INET, "127.0.0.1", 8000, 1)
                                       .error(EPERM).done().bytes()},
      {"another request's reply", DiagBytes(8).socket(AF_INET, "127.0.0.1", 8000, 1).done().bytes()},
      {"another family's socket", DiagBytes(7).socket(AF_INET6, "::1", 8000, 1).done().bytes()},
      {"an unknown type", DiagBytes(7).message(0x42, {}).done().bytes()},
      {"a body too short", DiagBytes(7).message(SOCK_DIAG_BY_FAMILY, shortBody).done().bytes()},
      {"a length under the header", DiagBytes(7).message(NLMSG_DONE, {0, 0, 0, 0}, 15).bytes()},
      {"a length past the buffer", DiagBytes(7).message(NLMSG_DONE, {0, 0, 0, 0}, 21).bytes()},
      {"a length near 2^32", DiagBytes(7).message(NLMSG_DONE, {0, 0, 0, 0}, 0xFFFFFFFFu).bytes()},
      {"half a header", {listener.begin(), listener.begin() + 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDiag(c.bytes, AF_INET).first, DiagReply::Failed) << c.name;
  }
}

// Every cut of a whole reply is read within its bytes, and only a cut between two messages
// reads as a reply that goes on.
TEST(DiagReplies, ACutReplyIsNeverTakenForAWholeOne) {
  DiagBytes reply(7);
  reply.socket(AF_INET, "127.0.0.1", 8000, 1, TCP_LISTEN, 3);
  const std::size_t firstEnd = reply.bytes().size();
  reply.socket(AF_INET, "0.0.0.0", 8000, 2);
  const std::size_t secondEnd = reply.bytes().size();
  reply.done();
  const std::vector<unsigned char>& whole = reply.bytes();
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const DiagReply expected =
        cut == 0 || cut == firstEnd || cut == NLMSG_ALIGN(firstEnd) || cut == secondEnd
            ? DiagReply::More
            : DiagReply::Failed;
    EXPECT_EQ(parseDiag({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)},
                        AF_INET).first,
              expected)
        << "cut at " << cut;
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
