#include "network/name_resolver.hpp"

#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace vantora::network {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Where the lookups run, and why there:
// - Not on the runtime's blocking pool: it has 8 threads that file writes share, a lookup of a
//   silent DNS server holds one until the system's resolver gives up (timeout × attempts per
//   name tried: 10 s by default, up to minutes), so a few abandoned lookups would stall the file
//   writes, and the quit path, which joins the pool, would wait for them.
// - Not on glibc's getaddrinfo_a: its helper threads are started inside libc, past the thread
//   sanitizer's interception of pthread_create, so the first malloc on one of them crashes a
//   ThreadSanitizer build (scripts/tsan.sh); and a request it could not notify about would have
//   to be kept alive forever.
// - So each name gets a thread of its own that runs getaddrinfo and is detached: getaddrinfo
//   cannot be interrupted, so nothing could join the thread within a limit. The thread holds the
//   lookup's shared block, whatever the waiting tasks do meanwhile, and touches nothing else but
//   the registry below and the waiters' eventfds; tasks asking for a name already being looked up
//   join that lookup, so a silent DNS server costs one thread per name, at most k_max_lookups.

using Addresses = std::vector<asio::ip::address>;
using Outcome = Result<Addresses, error_code>;

// One name being looked up: made by the first task that asks for it, shared by the tasks waiting
// for it and by its lookup thread, so it lives until the last of them lets go.
struct Lookup {
    explicit Lookup(std::string name) : host(std::move(name)) {}
    const std::string host;
    std::mutex mutex;  // guards the members below
    bool finished = false;
    Outcome outcome{error_code(asio::error::host_not_found_try_again)};
    // The eventfds of the waiting tasks, written once when the lookup ends. A task takes its own
    // out under the lock before closing it, so a write never meets a closed or reused descriptor.
    std::vector<int> wakers;
};

// The names being looked up in the process.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Lookup>> running;
};

Registry& registry() {
    // Never destroyed: a lookup thread may end while the process exits.
    static auto* const r = new Registry;
    return *r;
}

// getaddrinfo's codes as Asio's resolver gives them.
error_code lookup_error(int code, int system_errno) {
    switch (code) {
        case EAI_AGAIN:
            return asio::error::host_not_found_try_again;
        case EAI_BADFLAGS:
            return asio::error::invalid_argument;
        case EAI_FAIL:
            return asio::error::no_recovery;
        case EAI_FAMILY:
            return asio::error::address_family_not_supported;
        case EAI_MEMORY:
            return asio::error::no_memory;
        case EAI_NONAME:
        case EAI_ADDRFAMILY:
        case EAI_NODATA:
            return asio::error::host_not_found;
        case EAI_SERVICE:
            return asio::error::service_not_found;
        case EAI_SOCKTYPE:
            return asio::error::socket_type_not_supported;
        default:  // EAI_SYSTEM
            return error_code(system_errno, boost::system::system_category());
    }
}

// The lookup has ended: later tasks start a new one, the waiting ones are woken.
void finish(const std::shared_ptr<Lookup>& lookup, Outcome outcome) {
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        std::erase(r.running, lookup);
    }
    std::lock_guard lock(lookup->mutex);
    lookup->outcome = std::move(outcome);
    lookup->finished = true;
    for (const int fd : lookup->wakers) {
        // A non-blocking eventfd write: it never waits, so the lock covers no wait.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    }
}

Outcome look_up(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    const int system_errno = errno;
    if (code != 0) {
        return lookup_error(code, system_errno);
    }
    Addresses addresses;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        tcp::endpoint endpoint;
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            a->ai_addrlen <= endpoint.capacity()) {
            std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
            endpoint.resize(a->ai_addrlen);
            addresses.push_back(endpoint.address());
        }
    }
    ::freeaddrinfo(list);
    if (addresses.empty()) {
        return error_code(asio::error::host_not_found);
    }
    return addresses;
}

void run_lookup(const std::shared_ptr<Lookup>& lookup) {
    Outcome outcome{error_code(asio::error::no_memory)};
    try {
        outcome = look_up(lookup->host);
    } catch (const std::bad_alloc&) {
        // outcome says so
    }
    finish(lookup, std::move(outcome));
}

// The lookup of `host` already running, or a new one on a thread of its own.
Result<std::shared_ptr<Lookup>, error_code> start_or_join(const std::string& host) {
    auto& r = registry();
    std::shared_ptr<Lookup> lookup;
    {
        std::lock_guard lock(r.mutex);
        const auto running = std::find_if(r.running.begin(), r.running.end(),
                                          [&host](const auto& l) { return l->host == host; });
        if (running != r.running.end()) {
            return *running;
        }
        if (r.running.size() >= NameResolver::k_max_lookups) {
            return error_code(asio::error::no_buffer_space);
        }
        lookup = std::make_shared<Lookup>(host);
        r.running.push_back(lookup);
    }
    try {
        std::thread([lookup] { run_lookup(lookup); }).detach();
    } catch (const std::system_error& e) {
        // Tasks that joined meanwhile are told too.
        finish(lookup, error_code(e.code().value(), boost::system::system_category()));
    }
    return lookup;
}

// A task's wait for a lookup: an eventfd that the lookup writes when it ends, read through the
// reactor, so that the wait takes part in Asio's cancellation like a socket read.
class Waiter {
  public:
    Waiter(const runtime::Executor& executor, std::shared_ptr<Lookup> lookup)
        : m_lookup(std::move(lookup)), m_descriptor(executor) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() {
        if (m_registered) {
            std::lock_guard lock(m_lookup->mutex);
            std::erase(m_lookup->wakers, m_descriptor.native_handle());
        }
    }  // the descriptor closes the eventfd after that

    /// Registers an eventfd with the lookup, unless the lookup has ended already.
    error_code open() {
        const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) {
            return error_code(errno, boost::system::system_category());
        }
        error_code ec;
        m_descriptor.assign(fd, ec);
        if (ec) {
            ::close(fd);
            return ec;
        }
        std::lock_guard lock(m_lookup->mutex);
        m_registered = !m_lookup->finished;
        if (m_registered) {
            m_lookup->wakers.push_back(fd);
        }
        return {};
    }

    /// Whether there is an end to wait for: false when the lookup had ended before open().
    bool registered() const { return m_registered; }

    asio::posix::stream_descriptor& descriptor() { return m_descriptor; }

    /// Ends when the lookup has: success, or the read's error (operation_aborted when cancelled).
    runtime::Task<error_code> wait() {
        std::uint64_t count = 0;
        auto [ec, read] = co_await m_descriptor.async_read_some(
            asio::buffer(&count, sizeof count), asio::as_tuple(asio::use_awaitable));
        co_return ec;
    }

    Outcome outcome() {
        std::lock_guard lock(m_lookup->mutex);
        if (!m_lookup->finished) {
            return error_code(asio::error::operation_aborted);
        }
        return m_lookup->outcome;
    }

  private:
    std::shared_ptr<Lookup> m_lookup;
    asio::posix::stream_descriptor m_descriptor;
    bool m_registered = false;
};

Result<std::uint16_t, error_code> port_number(const std::string& port) {
    std::uint16_t number = 0;
    const char* end = port.data() + port.size();
    const auto [rest, ec] = std::from_chars(port.data(), end, number);
    if (port.empty() || ec != std::errc{} || rest != end) {
        return error_code(asio::error::service_not_found);
    }
    return number;
}

}  // namespace

runtime::Task<Result<TcpEndpoints, error_code>> NameResolver::resolve(
    std::string host, std::string port, runtime::Clock::duration limit) {
    const auto number = port_number(port);
    if (!number) {
        co_return number.error();
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);  // a URL's IPv6 literal
    }
    error_code not_literal;
    const auto literal = asio::ip::make_address(host, not_literal);
    if (!not_literal) {
        co_return TcpEndpoints{tcp::endpoint(literal, *number)};
    }
    if (host.empty()) {
        co_return error_code(asio::error::host_not_found);
    }
    const auto started = start_or_join(host);
    if (!started) {
        co_return started.error();
    }
    Waiter waiter(m_executor, *started);
    if (const auto failed = waiter.open()) {
        co_return failed;
    }
    if (waiter.registered()) {
        struct Listed {
            std::list<asio::posix::stream_descriptor*>& list;
            std::list<asio::posix::stream_descriptor*>::iterator at;
            ~Listed() { list.erase(at); }
        };
        const Listed listed{m_waiting, m_waiting.insert(m_waiting.end(), &waiter.descriptor())};
        auto waiting = waiter.wait();
        const auto waited = co_await runtime::with_timeout(std::move(waiting), limit);
        if (!waited) {
            co_return error_code(asio::error::timed_out);
        }
        if (*waited) {
            co_return *waited;
        }
    }
    const auto outcome = waiter.outcome();
    if (!outcome) {
        co_return outcome.error();
    }
    TcpEndpoints endpoints;
    endpoints.reserve(outcome->size());
    for (const auto& address : *outcome) {
        endpoints.emplace_back(address, *number);
    }
    co_return endpoints;
}

void NameResolver::cancel() {
    for (auto* descriptor : m_waiting) {
        error_code ignored;
        descriptor->cancel(ignored);
    }
}

}  // namespace vantora::network
