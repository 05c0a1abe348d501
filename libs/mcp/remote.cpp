/*
 * Sends backend calls to the desktop application over a loopback TCP connection, one JSON line out
 * and one line back. reconnect resolves the address, tries its loopback addresses in turn, sends
 * the token and stores the descriptor once the application has accepted it. roundtrip connects
 * when there is no connection, then writes and reads one line; call builds the request, repeats it
 * once over a new connection when the exchange fails, and unpacks the reply. The descriptor and
 * the buffer of bytes read ahead belong together and are reset together by drop.
 */
#include "mcp/remote.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/json.h"
#include "core/try.h"
#include "core/unicode.h"
#include "mcp/control_auth.h"

namespace quarn_mcp::remote {

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kIoTimeoutMs = 30000;
constexpr std::size_t kReadChunk = 65536;
constexpr std::string_view kRefused =
    "the app refused the control token (is QUARN_CONTROL_TOKEN or the app's token file for this port out of date?)";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Owns a descriptor until release hands it on, so the early error returns in connect_one and
// reconnect close it.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The loopback interface only: 127.0.0.0/8, ::1 and IPv4-mapped loopback.
bool is_loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    // A mapped address ::ffff:a.b.c.d holds the IPv4 part in bytes 12 to 15, so byte 12 is its
    // first octet.
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Two parallel lists: families[i] is the address family of addresses[i], so an entry has to be
// added to both.
struct Resolved {
  std::vector<std::vector<unsigned char>> addresses;  // sockaddr bytes
  std::vector<int> families;
};

std::expected<Resolved, std::string> resolve(const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return fail(fmt::format("{}: invalid address, expected host:port", addr));
  std::string host = addr.substr(0, colon);
  // An IPv6 host is written in brackets to set it apart from the port: "[::1]:7000" leaves "::1"
  // for the lookup, which does not take the brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto port = control_auth::port_number(std::string_view(addr).substr(colon + 1));
  if (!port) return fail(fmt::format("{}: invalid port", addr));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(*port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0)
    return fail(fmt::format("{}: {}", addr, rc == EAI_SYSTEM ? os_text(errno) : ::gai_strerror(rc)));
  Resolved out;
  // Tells a name without any address from one whose addresses all lie outside loopback; the two
  // get different errors below.
  bool any = false;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    any = true;
    // The filter works on resolved addresses, not on the host text, so a name that resolves to
    // another machine is dropped here before a connection, and with it the token, could go there.
    if (!is_loopback(ai->ai_addr)) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(ai->ai_addr);
    // The bytes are copied because freeaddrinfo releases the list before connect_one uses them.
    out.addresses.emplace_back(bytes, bytes + ai->ai_addrlen);
    out.families.push_back(ai->ai_family);
  }
  ::freeaddrinfo(list);
  if (!any) return fail(fmt::format("cannot resolve {}", addr));
  if (out.addresses.empty())
    return fail(fmt::format(
        "refusing to connect to {}: the control channel only reaches this machine's loopback interface "
        "(127.0.0.1 or ::1)",
        addr));
  return out;
}

// Connects without blocking so that poll can bound the wait to two seconds, then turns the socket
// back to blocking mode, where the send and receive timeouts apply. The caller owns the returned
// descriptor.
std::expected<int, std::string> connect_one(int family, const std::vector<unsigned char>& address) {
  Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) return fail(os_text(errno));
  const auto* sa = reinterpret_cast<const sockaddr*>(address.data());
  if (::connect(s.get(), sa, static_cast<socklen_t>(address.size())) != 0) {
    if (errno != EINPROGRESS) return fail(os_text(errno));
    pollfd p{s.get(), POLLOUT, 0};
    int rc;
    do rc = ::poll(&p, 1, kConnectTimeoutMs);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return fail(os_text(errno));
    if (rc == 0) return fail("connection timed out");
    // poll also reports the socket as ready when the connection failed; SO_ERROR holds the actual
    // outcome, with 0 for success.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(os_text(errno));
    if (err != 0) return fail(os_text(err));
  }
  const int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_text(errno));
  const int one = 1;
  // 30000 / 1000 gives 30 seconds. The limit holds for a single send or recv, not for a whole
  // request, so a long reply may take longer as long as bytes keep coming.
  timeval tv{kIoTimeoutMs / 1000, 0};
  if (::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return fail(os_text(errno));
  return s.release();
}

std::expected<void, std::string> send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // With MSG_NOSIGNAL a connection closed by the other end gives an error here instead of a
    // SIGPIPE, which by default ends the process. send may take part of the text, so the loop goes
    // on with the rest.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("timed out sending to the app");
      return fail(os_text(errno));
    }
    if (n == 0) return fail("the app took no bytes");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> send_line(int fd, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  return send_all(fd, text);
}

// The next line with its line feed (or what came before the end of the
// stream); none when the stream ended before any byte. Bytes after the line
// stay in the buffer.
std::expected<std::optional<std::string>, std::string> read_line(int fd, std::string& buffer, std::size_t limit) {
  // Where the next search starts: bytes already found to hold no line feed are not scanned again
  // after each chunk.
  std::size_t searched = 0;
  for (;;) {
    if (auto nl = buffer.find('\n', searched); nl != std::string::npos) {
      // The limit counts the line feed: with a limit of 65,536, a feed at index 65,535 is the last
      // one accepted.
      if (nl + 1 > limit) return fail(fmt::format("a line from the app is longer than {} bytes", limit));
      std::string line = buffer.substr(0, nl + 1);
      buffer.erase(0, nl + 1);
      return line;
    }
    searched = buffer.size();
    // This many bytes without a feed can only become a line over the limit, so reading stops
    // before the buffer grows further.
    if (buffer.size() >= limit) return fail(fmt::format("a line from the app is longer than {} bytes", limit));
    char chunk[kReadChunk];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("timed out waiting for the app");
      return fail(os_text(errno));
    }
    if (n == 0) {
      if (buffer.empty()) return std::optional<std::string>();
      std::string line = std::move(buffer);
      buffer.clear();
      return line;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<std::unique_ptr<Remote>, std::string> Remote::connect_with_token(std::string addr, std::string token) {
  std::unique_ptr<Remote> remote(new Remote(std::move(addr), std::move(token)));
  if (auto ok = remote->reconnect(); !ok) return std::unexpected(std::move(ok.error()));
  return remote;
}

std::expected<std::unique_ptr<Remote>, std::string> Remote::connect(std::string addr) {
  auto token = control_auth::client_token(addr);
  QUARN_TRY(token);
  return connect_with_token(std::move(addr), std::move(*token));
}

Remote::~Remote() { drop(); }

// Bytes left in the buffer came from the old connection; kept, they would be taken for the first
// reply on the next one.
void Remote::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

std::string Remote::describe() const { return fmt::format("connected to the Quarn app at {}", addr_); }

std::expected<void, std::string> Remote::reconnect() {
  drop();
  auto resolved = resolve(addr_);
  QUARN_TRY(resolved);
  // Replaced on the first pass, since resolve returns an error rather than an empty list. When all
  // addresses fail, the error of the last one is reported.
  std::expected<int, std::string> connected = fail("cannot resolve " + addr_);
  for (std::size_t i = 0; i < resolved->addresses.size(); ++i) {
    connected = connect_one(resolved->families[i], resolved->addresses[i]);
    if (connected) break;
  }
  QUARN_TRY(connected);
  // Holds the descriptor during the token exchange; fd_ is set only on acceptance, so after a
  // failure the client counts as not connected and the next roundtrip tries again.
  Socket s(*connected);
  if (auto sent = send_line(s.get(), control_auth::auth_line(0, token_)); !sent)
    return std::unexpected(std::move(sent.error()));
  std::string buffer;
  auto line = read_line(s.get(), buffer, kAuthReplyLimit);
  // The prefix tested here is the start of read_line's message for an over-long line, so the two
  // texts have to change together.
  if (!line) {
    // An over-long answer is no acceptance either.
    if (line.error().starts_with("a line from the app")) return fail(std::string(kRefused));
    return std::unexpected(std::move(line.error()));
  }
  if (*line && !quarn_core::unicode::valid_utf8(**line)) return fail("the app's reply is not valid UTF-8");
  // A connection closed without a byte in answer to the token counts as a refusal.
  if (!*line) return fail(std::string(kRefused));
  auto reply = quarn_core::json::parse(quarn_core::unicode::trim(**line));
  if (!reply || !reply->is_object()) return fail(std::string(kRefused));
  auto ok = reply->find("ok");
  if (ok == reply->end() || !ok->is_boolean() || !ok->get<bool>()) return fail(std::string(kRefused));
  fd_ = s.release();
  // Bytes that arrived behind the token reply are kept for the first read_line of roundtrip.
  buffer_ = std::move(buffer);
  return {};
}

// Leaves the connection as it is on failure; call then drops it, because a late reply could
// otherwise be read as the answer to the next request.
std::expected<std::string, std::string> Remote::roundtrip(std::string_view line) {
  if (fd_ < 0)
    if (auto ok = reconnect(); !ok) return std::unexpected(std::move(ok.error()));
  if (auto sent = send_line(fd_, line); !sent) return std::unexpected(std::move(sent.error()));
  auto reply = read_line(fd_, buffer_, kReplyLimit);
  QUARN_TRY(reply);
  if (!*reply) return fail("control channel closed");
  if (!quarn_core::unicode::valid_utf8(**reply)) return fail("the app's reply is not valid UTF-8");
  return std::move(**reply);
}

CallResult Remote::call(std::string_view method, const Json& params) {
  const std::uint64_t id = next_id_++;
  const std::string line = quarn_core::json::compact(Json{{"id", id}, {"method", method}, {"params", params}});
  auto reply = roundtrip(line);
  if (!reply) {
    drop();
    // drop has reset fd_, so this attempt connects and proves the token again before it sends the
    // same line with the same id.
    reply = roundtrip(line);
    if (!reply) {
      drop();
      return std::unexpected(fmt::format("Quarn app at {} is not reachable: {}", addr_, reply.error()));
    }
  }
  auto parsed = quarn_core::json::parse(quarn_core::unicode::trim(*reply));
  if (!parsed) return std::unexpected(fmt::format("bad reply from app: {}", parsed.error().text()));
  if (parsed->is_object()) {
    auto ok = parsed->find("ok");
    // Only a boolean true counts as success; a success without `result` gives null. Other replies
    // are errors, with the application's own text when `error` is a string.
    if (ok != parsed->end() && ok->is_boolean() && ok->get<bool>()) {
      auto result = parsed->find("result");
      return result == parsed->end() ? Json(nullptr) : std::move(*result);
    }
    if (auto e = parsed->find("error"); e != parsed->end() && e->is_string())
      return std::unexpected(e->get<std::string>());
  }
  return std::unexpected(std::string("unknown error"));
}

}  // namespace quarn_mcp::remote
