// The request lines of the socket beside the instance lock.
#include "autostart/control_request.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "autostart/control_client.hpp"
#include "autostart/control_server.hpp"
#include "autostart/control_socket.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::autostart;

TEST(ControlRequest, LinesTable) {
    struct Case {
        std::string line;
        bool ok;
        ControlRequest request;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"show", true, {ControlCommand::show, {}}, ""},
        {"show\r", true, {ControlCommand::show, {}}, ""},
        {"VANTORA/2 status", true, {ControlCommand::status, {}}, ""},
        {"VANTORA/2 show", true, {ControlCommand::show, {}}, ""},
        {"VANTORA/2 check", true, {ControlCommand::check, {}}, ""},
        {"VANTORA/2  check  192.168.0.20 ::1",
         true,
         {ControlCommand::check, {"192.168.0.20", "::1"}},
         ""},
        // A command of an older package, whose answers had another shape.
        {"VANTORA/1 status", false, {}, "지원하지 않는 요청 버전: 1"},
        {"VANTORA/3 status", false, {}, "지원하지 않는 요청 버전: 3"},
        {"VANTORA/2", false, {}, "명령이 없습니다"},
        {"VANTORA/2 status extra", false, {}, "인자가 없습니다"},
        {"VANTORA/2 reboot", false, {}, "알 수 없는 명령"},
        {"VANTORA/2 check printer.local", false, {}, "IP 주소가 아닙니다"},
        {"VANTORA/2 check 1.2.3.4;rm", false, {}, "IP 주소가 아닙니다"},
        {"status", false, {}, "알 수 없는 요청"},
        {"", false, {}, "알 수 없는 요청"},
        {"VANTORA/2 status\x01", false, {}, "허용되지 않는 문자"},
        {std::string(2000, 'a'), false, {}, "너무 깁니다"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_control_request(c.line);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.line.substr(0, 40);
        if (c.ok) {
            EXPECT_EQ(*parsed, c.request) << c.line;
            auto line = control_request_line(*parsed);
            ASSERT_TRUE(line.ends_with('\n'));
            line.pop_back();
            EXPECT_EQ(*parse_control_request(line), c.request) << "round trip of " << c.line;
        } else {
            EXPECT_NE(parsed.error().message().find(c.error_part), std::string::npos)
                << c.line.substr(0, 40) << ": " << parsed.error().message();
        }
    }
    std::string many = "VANTORA/2 check";
    for (std::size_t i = 0; i <= k_max_check_addresses; ++i) {
        many += " 10.0.0." + std::to_string(i + 1);
    }
    EXPECT_FALSE(parse_control_request(many).has_value());
}
