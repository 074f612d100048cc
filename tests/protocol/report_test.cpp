// The report's texts: the JSON the socket link emits and the form the fallback posts.
#include "protocol/report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "report_sample.hpp"

namespace vantora::protocol {
namespace {

TEST(ReportJson, KeepsKeyOrderEscapingAndNullKey) {
    Report r = sample_report(1);
    r.hostname = "a/b\t\x01";
    const auto json = report_json(r);
    ASSERT_TRUE(json);
    EXPECT_EQ(
        *json,
        R"({"guid":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","lhost":"192.0.2.10","key":null,"eqIp":"192.0.2.77",)"
        R"("data":"{\"1.3.6.1.2.1.1.1.0\":\"Sindoh \\\"D410\\\"\\n\",\"1.3.6.1.2.1.1.5.0\":\"복합기\"}",)"
        R"("hostname":"a/b\t\u0001","passport":1})");
    r.key = "k";
    EXPECT_NE(report_json(r)->find(R"("key":"k")"), std::string::npos);

    Report bad = sample_report();
    // These bytes never occur in UTF-8; the report must fail as a whole rather than go out with
    // replaced characters.
    bad.lhost = "\xff\xfe";
    EXPECT_FALSE(report_json(bad));
}

// The texts are written straight into one buffer; the service must still get exactly what the
// JSON library wrote before: the report as an ordered object, and {"data": that text}.
TEST(ReportJson, MatchesTheJsonLibraryForTheReportAndTheAgentdataArgument) {
    // Covers the ASCII range from 1 to 127, with every control character but NUL, so each kind of
    // escape is met. The emoji added below takes four bytes and must pass through as raw UTF-8.
    std::string every_byte;
    for (int b = 1; b < 128; ++b) {
        every_byte += static_cast<char>(b);
    }
    for (const auto& data :
         {std::string(k_walk), every_byte + "스캔 \xF0\x9F\x98\x80", std::string()}) {
        for (const auto& key : {std::optional<std::string>(), std::optional<std::string>("k\"")}) {
            Report r = sample_report(key ? 1 : 0);
            r.data = data;
            r.key = key;
            r.hostname = "host\\name\n";
            // An ordered object is needed because the plain JSON type sorts its keys, and the
            // report's key order is part of the comparison.
            nlohmann::ordered_json object;
            object["guid"] = r.guid;
            object["lhost"] = r.lhost;
            object["key"] = key ? nlohmann::ordered_json(*key) : nlohmann::ordered_json(nullptr);
            object["eqIp"] = r.eqIp;
            object["data"] = r.data;
            object["hostname"] = r.hostname;
            object["passport"] = r.passport;
            const auto expected = object.dump();
            EXPECT_EQ(*report_json(r), expected);
            // The report goes in as a string, not as an object, so it is escaped again: a quote in
            // the data is \" in the report and \\\" in the argument.
            const auto argument = nlohmann::json{{"data", expected}}.dump();
            EXPECT_EQ(*agentdata_argument(r), argument);
        }
    }
    Report bad = sample_report();
    // 0xC3 opens a two-byte sequence, but "(" cannot continue it. The error message has to name
    // the field at fault.
    bad.data = "\xC3(";
    ASSERT_FALSE(agentdata_argument(bad));
    EXPECT_EQ(agentdata_argument(bad).error().message(), "data 값이 올바른 UTF-8 이 아님");
}

TEST(ReportForm, HasTheFieldsInOrderWithoutKey) {
    auto r = sample_report(1);
    // Set only to show that the form leaves the key out, unlike the JSON, which carries it.
    r.key = "never sent";
    const http::Form expected = {{"data", k_walk},       {"lhost", "192.0.2.10"},
                                 {"eqIp", "192.0.2.77"}, {"hostname", "office-mac"},
                                 {"guid", k_guid},       {"passport", "1"}};
    EXPECT_EQ(report_form(r), expected);
    EXPECT_EQ(report_form(sample_report(0)).back().second, "0");
}

TEST(Hostname, IsTheSystemsNameAndFillsReports) {
    // The zeroed buffer and the size less one keep the name terminated even if it were cut.
    char buffer[512] = {};
    ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
    EXPECT_EQ(hostname(), std::string(buffer));
    const auto r = make_report("g", "l", "e", "{}", 1);
    EXPECT_EQ(r.hostname, hostname());
    EXPECT_EQ(r.eqIp, "e");
    // An unset key is what the JSON text writes as null.
    EXPECT_FALSE(r.key.has_value());
    EXPECT_EQ(r.passport, 1);
}

}  // namespace
}  // namespace vantora::protocol
