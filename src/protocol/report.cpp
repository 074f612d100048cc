/*
 * Turns a report into its wire forms and builds new reports carrying the current host name. Both
 * JSON forms go through write_report, which checks the text fields, measures the output with one
 * ReportWriter, reserves the buffer and writes with a second one; they differ in the escaping
 * level and the text put around the result. The form variant takes another path: it moves the
 * fields out as they are, without escaping or a UTF-8 check. No state is kept between calls.
 */
#include "protocol/report.hpp"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "text/json_string.hpp"
#include "text/utf8.hpp"

namespace vantora::protocol {

namespace {

// Writes (or measures) the report JSON text escaped `levels - 1` times more: level 1 is the JSON
// text itself, level 2 its content as a JSON string. Sizing first lets the one buffer be
// reserved exactly, so a large report is never copied by a growing string.
class ReportWriter {
  public:
    // A null `out` selects measuring: text is counted in m_size and nothing is written. With a
    // buffer, text is appended and m_size stays 0.
    ReportWriter(int levels, std::string* out) : m_levels(levels), m_out(out) {}

    std::size_t size() const { return m_size; }

    // Both passes run these same calls, so a key added here is counted and written alike.
    void write(const Report& r) {
        raw("{\"guid\":");
        string(r.guid);
        raw(",\"lhost\":");
        string(r.lhost);
        raw(",\"key\":");
        if (r.key) {
            string(*r.key);
        } else {
            raw("null");
        }
        raw(",\"eqIp\":");
        string(r.eqIp);
        raw(",\"data\":");
        string(r.data);
        raw(",\"hostname\":");
        string(r.hostname);
        raw(",\"passport\":");
        raw(std::to_string(static_cast<unsigned>(r.passport)));
        raw("}");
    }

  private:
    // Structure belongs to the JSON text itself, so it needs one escaping less than a value. At
    // level 2, {"guid": grows from 8 to 10 characters because its two quotes gain a backslash,
    // while a quote inside a value becomes \\\".
    void raw(std::string_view text) { escaped(text, m_levels - 1); }
    void string(std::string_view value) {
        raw("\"");
        escaped(value, m_levels);
        raw("\"");
    }
    void escaped(std::string_view text, int levels) {
        if (m_out == nullptr) {
            m_size += levels == 0 ? text.size() : text::json_escaped_size(text, levels);
        } else if (levels == 0) {
            m_out->append(text);
        } else {
            text::append_json_escaped(*m_out, text, levels);
        }
    }

    int m_levels;
    std::string* m_out;
    std::size_t m_size = 0;
};

// Checked before writing: the service cannot read text that is not UTF-8, and replacing bytes
// silently would change a reading.
Result<void, SerialisationError> check_utf8(const Report& r) {
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"guid", &r.guid}, {"lhost", &r.lhost},       {"eqIp", &r.eqIp},
        {"data", &r.data}, {"hostname", &r.hostname}, {"key", r.key ? &*r.key : nullptr},
    };
    // Stops at the first bad field, so the message names one field even when several are invalid.
    // An absent key is a null pointer here and passes.
    for (const auto& [name, value] : fields) {
        if (value != nullptr && !text::is_valid_utf8(*value)) {
            return SerialisationError{std::string(name) + " 값이 올바른 UTF-8 이 아님"};
        }
    }
    return {};
}

Result<std::string, SerialisationError> write_report(const Report& report, int levels,
                                                     std::string_view prefix,
                                                     std::string_view suffix) {
    if (auto checked = check_utf8(report); !checked) {
        return checked.error();
    }
    ReportWriter measure(levels, nullptr);
    measure.write(report);
    std::string out;
    out.reserve(prefix.size() + measure.size() + suffix.size());
    out.append(prefix);
    ReportWriter writer(levels, &out);
    writer.write(report);
    out.append(suffix);
    // Moving hands over the reserved buffer; in_place_value marks the string as the value rather
    // than the error.
    return Result<std::string, SerialisationError>(boost::system::in_place_value, std::move(out));
}

}  // namespace

Result<std::string, SerialisationError> report_json(const Report& report) {
    return write_report(report, 1, {}, {});
}

Result<std::string, SerialisationError> agentdata_argument(const Report& report) {
    return write_report(report, 2, "{\"data\":\"", "\"}");
}

// There is no form field for key. passport becomes "1" for exactly 1 and "0" for any other value.
http::Form report_form(Report report) {
    return {
        {"data", std::move(report.data)}, {"lhost", std::move(report.lhost)},
        {"eqIp", std::move(report.eqIp)}, {"hostname", std::move(report.hostname)},
        {"guid", std::move(report.guid)}, {"passport", report.passport == 1 ? "1" : "0"},
    };
}

std::string hostname() {
    const long limit = ::sysconf(_SC_HOST_NAME_MAX);
    // sysconf gives -1 when there is no fixed limit. A limit of -1 or 64 both end as 255 + 1 = 256
    // bytes, the extra one for the terminator.
    const std::size_t size = static_cast<std::size_t>(std::max(limit, 255L)) + 1;
    std::vector<char> buffer(size, '\0');
    if (::gethostname(buffer.data(), buffer.size()) != 0) {
        return "unknown";
    }
    // A truncated name may lack its terminator; the search then stops at the end of the buffer
    // instead of running past it.
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    std::string name(buffer.begin(), end);
    if (!text::is_valid_utf8(name)) {
        return "unknown";
    }
    return name;
}

Report make_report(std::string guid, std::string lhost, std::string eq_ip, std::string data,
                   std::uint8_t passport) {
    Report r;
    r.guid = std::move(guid);
    r.lhost = std::move(lhost);
    r.eqIp = std::move(eq_ip);
    r.data = std::move(data);
    r.hostname = hostname();
    r.passport = passport;
    return r;
}

}  // namespace vantora::protocol
