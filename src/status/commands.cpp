#include "status/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "autostart/control_client.hpp"
#include "autostart/control_server.hpp"
#include "config/config.hpp"
#include "config/file_secret_store.hpp"
#include "config/snmp_credentials.hpp"
#include "files/file.hpp"
#include "network/endpoints.hpp"
#include "runtime/runtime.hpp"
#include "status/checks.hpp"
#include "status/status_json.hpp"
#include "status/status_text.hpp"
#include "text/printable.hpp"

namespace vantora::status {

namespace {

// Asks each folder in turn; the first answer, or the first failure that is not "no agent here".
Result<std::string, autostart::AskError> ask_first(
    const std::vector<std::filesystem::path>& folders, const autostart::ControlRequest& request,
    bool any_owner) {
    // The agent's own "took too long" answer must arrive before the command gives up on it.
    const auto limit = autostart::answer_wait(autostart::ControlServerOptions{});
    Result<std::string, autostart::AskError> answer =
        autostart::AskError{autostart::AskError::Kind::no_agent, {}};
    for (const auto& folder : folders) {
        answer = autostart::ask_agent(folder, request, limit, any_owner);
        if (answer || answer.error().kind != autostart::AskError::Kind::no_agent) {
            break;
        }
    }
    return answer;
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_error(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

using ShapeCheck = std::optional<std::string> (*)(const nlohmann::json&);

// The answer as JSON of the shape `shape_problem` checks, or why it is not one (printed, with
// status 1). An agent that speaks another version of the protocol refuses the request: its
// refusal is an error answer like any other.
std::optional<nlohmann::json> parse_answer(const std::string& answer, ShapeCheck shape_problem) {
    auto json = nlohmann::json::parse(answer, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        print_error("에이전트의 답을 읽을 수 없습니다");
        return std::nullopt;
    }
    if (json.contains(key::k_error)) {
        const auto error = text_member(json, key::k_error);
        if (!error) {
            print_error("에이전트의 답을 읽을 수 없습니다: error 항목의 형식이 다릅니다");
            return std::nullopt;
        }
        print_error("에이전트가 요청을 거절했습니다: " + text::to_printable(*error));
        return std::nullopt;
    }
    if (const auto problem = shape_problem(json)) {
        print_error("에이전트의 답을 읽을 수 없습니다: " + text::to_printable(*problem) +
                    " 항목이 없거나 형식이 다릅니다");
        return std::nullopt;
    }
    return json;
}

// The FTP port the agent would listen on, from config.json as it is (nothing is written).
std::uint16_t configured_ftp_port(const std::filesystem::path& config_folder) {
    std::uint16_t port = config::FtpServerSettings{}.port;
    const auto text = files::read_regular_file(config_folder / "config.json",
                                               config::ConfigStore::k_max_file_size);
    if (!text) {
        return port;
    }
    if (auto parsed = config::parse_config(*text)) {
        port = parsed->config.ftp_server.port;
    }
    return port;
}

// The credential sets as the agent would read them, for checks run without an agent: the
// secrets the file still holds, the rest from secrets.json (where agents without a keyring keep
// them) or the session's keyring, asked with the agent's time limits. Sets that cannot be used
// are left out, as the agent leaves them out.
snmp::CredentialSets configured_snmp_credentials(
    const std::filesystem::path& config_folder,
    const std::function<std::shared_ptr<config::SecretStore>()>& keyring) {
    const auto text = files::read_regular_file(config_folder / "config.json",
                                               config::ConfigStore::k_max_file_size);
    if (!text) {
        return std::nullopt;
    }
    auto parsed = config::parse_config(*text);
    if (!parsed || !parsed->snmp || !parsed->snmp->sets) {
        return std::nullopt;
    }
    std::vector<std::string> accounts;
    for (const auto& set : *parsed->snmp->sets) {
        const auto missing = config::missing_snmp_secrets(set);
        accounts.insert(accounts.end(), missing.begin(), missing.end());
    }
    std::map<std::string, std::string, std::less<>> found;
    if (!accounts.empty()) {
        const auto file = config_folder / "secrets.json";
        std::error_code ec;
        auto store = std::filesystem::exists(file, ec)
                         ? std::shared_ptr<config::SecretStore>(
                               std::make_shared<config::FileSecretStore>(file))
                     : keyring ? keyring()
                               : nullptr;
        config::SecretKeeper keeper(std::move(store), {});
        found = keeper.load(accounts);
    }
    std::vector<snmp::CredentialSet> sets;
    for (auto set : *parsed->snmp->sets) {
        for (const auto& account : config::missing_snmp_secrets(set)) {
            if (const auto it = found.find(account); it != found.end()) {
                config::fill_snmp_secret(set, account, it->second);
            }
        }
        if (!config::snmp_secret_problem(set)) {
            sets.push_back(std::move(set));
        }
    }
    return sets;
}

int print_checks(const std::string& answer_text, const nlohmann::json& answer, bool json) {
    print(json ? text::json_printable(answer_text) : checks_text(answer));
    return flag_member(answer, key::k_passed).value_or(false) ? 0 : 1;
}

}  // namespace

int status_command(const CommandOptions& options,
                   const std::vector<std::filesystem::path>& socket_folders) {
    const auto answer =
        ask_first(socket_folders, {autostart::ControlCommand::status, {}}, options.system);
    if (!answer) {
        if (answer.error().kind == autostart::AskError::Kind::no_agent) {
            print_error(options.system
                            ? "시스템 서비스의 에이전트가 실행 중이 아닙니다 "
                              "(systemctl status vantora-helper)"
                            : "이 사용자로 실행 중인 Vantora Helper 에이전트가 없습니다");
            return 3;
        }
        print_error(answer.error().message());
        return 1;
    }
    const auto json = parse_answer(*answer, status_shape_problem);
    if (!json) {
        return 1;
    }
    // The agent's own text keeps its member order.
    print(options.json ? text::json_printable(*answer)
                       : status_text(*json, std::chrono::system_clock::now()));
    return 0;
}

int check_command(const CommandOptions& options,
                  const std::vector<std::filesystem::path>& socket_folders,
                  const std::filesystem::path& config_folder,
                  std::function<std::shared_ptr<config::SecretStore>()> keyring) {
    // The agent's checks end within 12 s; should they not, its answer saying so still comes.
    const auto answer = ask_first(
        socket_folders, {autostart::ControlCommand::check, options.addresses}, options.system);
    if (answer) {
        const auto json = parse_answer(*answer, checks_shape_problem);
        return json ? print_checks(*answer, *json, options.json) : 1;
    }
    if (answer.error().kind != autostart::AskError::Kind::no_agent) {
        print_error(answer.error().message());
        return 1;
    }
    // No agent: the same checks from here, with the agent's settings and proxy rules.
    network::set_endpoints(network::Endpoints::load(config_folder));
    CheckContext context;
    context.endpoints = network::endpoints();
    context.ftp_port = configured_ftp_port(config_folder);
    context.snmp_credentials = configured_snmp_credentials(config_folder, keyring);
    context.for_system_unit = options.system;
    std::vector<CheckLine> lines;
    {
        runtime::Runtime rt;
        auto future =
            boost::asio::co_spawn(runtime::own_strand(rt.executor()),
                                  run_checks(context, options.addresses), boost::asio::use_future);
        lines = future.get();
    }
    const auto text = autostart::control_answer(checks_answer(lines, "command")) + "\n";
    return print_checks(text, nlohmann::json::parse(text), options.json);
}

}  // namespace vantora::status
