#pragma once
// Host names to TCP endpoints for the connections the agent opens itself (the Socket.IO
// transport, the path checks), with a time limit that ends the wait when it passes.
//
// Asio's tcp::resolver is not used: in Boost 1.81 a lookup cannot be cancelled, and every
// async_resolve of an io_context runs one after another on a single private thread. A DNS server
// that drops packets then holds each lookup of the process behind the first one, the link's
// included, for as long as the system's resolver retries, and a time limit has to wait for it.
// Here every name is looked up on a thread of its own, a wait can be abandoned at any moment,
// and an address literal is converted on the spot without any lookup. (libcurl resolves the
// HTTP client's names itself.)
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>
#include <list>
#include <string>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"

namespace vantora::network {

using TcpEndpoints = std::vector<boost::asio::ip::tcp::endpoint>;

/// One object per user, like an Asio I/O object: every call on it (and the tasks awaiting its
/// resolve) runs on the strand it was made with.
class NameResolver {
  public:
    explicit NameResolver(runtime::Executor executor) : m_executor(std::move(executor)) {}
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    /// The TCP endpoints of `host` (a name, or an IPv4 or IPv6 address, brackets or not) at
    /// `port` (decimal, 0..65535), in the order the system gives them.
    ///
    /// An address is converted at once and never waits, whatever the limit. A name is looked up
    /// with getaddrinfo (hosts file, DNS, as nsswitch.conf says) on a thread of its own; tasks
    /// that ask for the same name meanwhile share that one lookup, and no lookup ever waits for
    /// another. The failures, as error codes:
    /// - asio::error::timed_out: `limit` passed first. The wait ends then; the lookup is left to
    ///   end on its own thread, which the system's resolver gives up in its own time.
    /// - asio::error::operation_aborted: cancel() was called, or the awaiting task was cancelled
    ///   (which may instead see it thrown, as from any Asio operation).
    /// - what getaddrinfo said, in Asio's resolver's codes: host_not_found (no such name, or no
    ///   address for it), host_not_found_try_again (the DNS server failed or did not answer in
    ///   the system's time), no_recovery;
    /// - service_not_found for a port that is not a number in range; no_buffer_space when
    ///   k_max_lookups names are being looked up already.
    runtime::Task<Result<TcpEndpoints, boost::system::error_code>> resolve(
        std::string host, std::string port, runtime::Clock::duration limit);

    /// Ends every resolve of this object in flight at once, with operation_aborted.
    void cancel();

    /// The most names being looked up at once in the process; more fail at once instead of
    /// queueing. A lookup of a silent DNS server holds its thread until the system's resolver
    /// gives up (resolv.conf: timeout × attempts for each name tried).
    static constexpr std::size_t k_max_lookups = 32;

  private:
    runtime::Executor m_executor;
    // The waits of the resolves in flight, for cancel().
    std::list<boost::asio::posix::stream_descriptor*> m_waiting;
};

}  // namespace vantora::network
