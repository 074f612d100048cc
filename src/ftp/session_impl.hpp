#pragma once
// The session behind serve_session (internal to the library). Its members are defined in two
// files: session.cpp holds the control connection, the command table, login, the settings and
// the file commands; session_data.cpp the data connection (PASV/EPSV/PORT/EPRT and ABOR, opening
// it, running a transfer, receiving an upload). Every member runs on the strand of the control
// socket's executor, which guards all of the session's state.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/authenticator.hpp"
#include "ftp/client_names.hpp"
#include "ftp/reply.hpp"
#include "ftp/server_state.hpp"
#include "ftp/storage.hpp"
#include "ftp/transfer.hpp"
#include "runtime/runtime.hpp"

namespace vantora::ftp::detail {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using runtime::Task;
using Clock = std::chrono::steady_clock;

enum class LineStatus { ok, closed, too_long, cancelled };
enum class ListKind { list, names, machine };

class Session;

struct Command {
    std::string_view verb;
    bool needs_login;
    Task<void> (Session::*handler)(const std::string& arg);
    /// Its line in the FEAT reply; empty for none.
    std::string_view feature = {};
};

class Session {
  public:
    Session(std::shared_ptr<ServerState> state, tcp::socket control)
        : m_state(std::move(state)),
          m_options(m_state->options),
          m_control(std::move(control)),
          m_connected(Clock::now()),
          m_last_activity(m_connected) {
        m_transfer.buffer_size = m_options.buffer_size;
        m_transfer.progress = [this] { touch(); };
    }

    /// Serves the connection to its end (see serve_session).
    Task<void> run();

    static std::span<const Command> commands();

  private:
    std::string peer_text() const { return m_peer.address().to_string(); }

    // ---- control connection -------------------------------------------------------------

    void touch() { m_last_activity = Clock::now(); }

    Task<void> sleep(Clock::duration d);

    /// Ends when the login limit or the idle time-out has passed.
    Task<void> watchdog();

    Task<LineStatus> read_line(std::string& line);

    Task<void> send(std::string text);

    Task<void> reply(Reply code, std::string_view text);

    /// "code-first", the middle lines as given, "code last".
    Task<void> reply_lines(Reply code, std::string_view first,
                           const std::vector<std::string>& middle, std::string_view last);

    Task<void> command_loop();

    /// Reads the control connection during a transfer; ends on ABOR.
    Task<void> watch_control();

    // ---- dispatch -----------------------------------------------------------------------

    static const Command* find_command(std::string_view verb);

    Task<void> handle(const std::string& line);

    // ---- login and session settings -------------------------------------------------------

    Task<void> cmd_user(const std::string& arg);
    Task<void> cmd_pass(const std::string& arg);
    Task<void> cmd_quit(const std::string&);
    Task<void> cmd_syst(const std::string&);
    Task<void> cmd_noop(const std::string&);
    Task<void> cmd_no_tls(const std::string&);
    Task<void> cmd_not_implemented(const std::string&);
    Task<void> cmd_feat(const std::string&);
    Task<void> cmd_help(const std::string&);
    Task<void> cmd_opts(const std::string& arg);
    Task<void> cmd_type(const std::string& arg);
    Task<void> cmd_mode(const std::string& arg);
    Task<void> cmd_stru(const std::string& arg);
    Task<void> cmd_allo(const std::string&);
    Task<void> cmd_rest(const std::string& arg);

    // ---- data connection set-up (session_data.cpp) -------------------------------------------

    Task<void> cmd_pasv(const std::string&);
    Task<void> cmd_epsv(const std::string& arg);
    Task<void> cmd_port(const std::string& arg);
    Task<void> cmd_eprt(const std::string& arg);
    /// Between transfers: drops the agreed data connection.
    Task<void> cmd_abor(const std::string&);

    /// Listens on a port of the passive range; its number, or nullopt (logged).
    std::optional<unsigned short> open_passive(const asio::ip::address& local);
    /// PORT (`extended` false) or EPRT: checks the target is the client itself, above 1023.
    Task<void> set_active(const std::string& arg, bool extended);

    /// The data connection agreed by the last PASV/EPSV/PORT/EPRT; replies 425 when it fails.
    Task<std::optional<tcp::socket>> open_data();

    // ---- transfers (session_data.cpp) --------------------------------------------------------

    /// Runs a transfer while watching for ABOR and ends with the final reply; the data
    /// connection is closed afterwards.
    Task<void> run_transfer(tcp::socket& data, Task<TransferOutcome> body, std::string success,
                            bool name_in_reply = false);

    /// True when the client has left the control connection (QUIT queued excepted).
    bool client_gone();

    Task<TransferOutcome> upload(tcp::socket& data, std::unique_ptr<Upload> upload);

    Task<TransferOutcome> upload_body(tcp::socket& data, std::unique_ptr<Upload> upload);

    // ---- file commands ----------------------------------------------------------------------

    /// The stored path a command argument names, or nullopt after a 550/501 reply.
    Task<std::optional<std::string>> path_argument(const std::string& arg, bool required = true);

    /// Calls a storage operation on the blocking pool.
    template <class R, class... Params, class... Args>
    Task<R> in_storage(R (Storage::*operation)(Params...), Args... args) {
        auto work = [store = m_options.storage, operation, ... args = std::move(args)]() mutable {
            return ((*store).*operation)(args...);
        };
        co_return co_await runtime::run_blocking(std::move(work));
    }

    /// Calls a function of the storage (a helper doing several operations) on the blocking pool.
    template <class R, class... Params, class... Args>
    Task<R> in_storage(R (*function)(Storage&, Params...), Args... args) {
        auto work = [store = m_options.storage, function, ... args = std::move(args)]() mutable {
            return function(*store, args...);
        };
        co_return co_await runtime::run_blocking(std::move(work));
    }

    Task<void> cmd_pwd(const std::string&);
    Task<void> cmd_cwd(const std::string& arg);
    Task<void> cmd_cdup(const std::string&);
    Task<void> cmd_list(const std::string& arg);
    Task<void> cmd_nlst(const std::string& arg);
    Task<void> cmd_mlsd(const std::string& arg);

    Task<void> send_listing(const std::string& arg, ListKind kind);

    Task<void> cmd_mlst(const std::string& arg);
    Task<void> cmd_retr(const std::string& arg);
    Task<void> cmd_stor(const std::string& arg);
    Task<void> cmd_appe(const std::string& arg);
    Task<void> cmd_stou(const std::string& arg);

    Task<void> store(const std::string& arg, UploadMode mode, std::uint64_t offset);

    Task<void> cmd_size(const std::string& arg);
    Task<void> cmd_mdtm(const std::string& arg);
    Task<void> cmd_mkd(const std::string& arg);
    Task<void> cmd_rmd(const std::string& arg);
    Task<void> cmd_dele(const std::string& arg);
    Task<void> cmd_rnfr(const std::string& arg);
    Task<void> cmd_rnto(const std::string& arg);
    Task<void> cmd_stat(const std::string& arg);

    std::shared_ptr<ServerState> m_state;
    const ServerOptions& m_options;
    tcp::socket m_control;
    tcp::endpoint m_peer;
    tcp::endpoint m_local;
    std::string m_in;
    std::deque<std::string> m_queued;  // commands that arrived during a transfer
    Clock::time_point m_connected;
    Clock::time_point m_last_activity;
    bool m_control_closed = false;
    bool m_quit = false;
    TransferSettings m_transfer;

    std::optional<std::string> m_pending_user;
    std::optional<User> m_user;
    std::string m_cwd = "/";  // stored form
    ClientNames m_names;
    bool m_binary = true;
    std::uint64_t m_restart = 0;
    std::optional<std::string> m_rename_from;

    std::optional<tcp::acceptor> m_passive;
    std::optional<tcp::endpoint> m_active;
    bool m_epsv_all = false;
};

}  // namespace vantora::ftp::detail
