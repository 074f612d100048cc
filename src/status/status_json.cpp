/*
 * Checks the shape of status and check answers against static tables, and reads single members out
 * of JSON without throwing on a missing or mistyped one. Each table lists the members of one
 * object and points to the tables of its nested objects. Two functions that call each other walk a
 * table and the JSON together, building a dotted path on the way down and stopping at the first
 * mismatch. Both the walk and the typed readers fetch through one lookup that turns absence into
 * null.
 */
#include "status/status_json.hpp"

#include <span>

namespace vantora::status {

namespace {

using Json = nlohmann::json;

// The last two are arrays, of strings and of objects; the first four are single values.
enum class Kind { text, count, flag, object, texts, objects };

// One member of an answer. A required member is present and not null; any other may be absent
// or null (not known yet), and is of its kind otherwise.
struct Field {
    const char* key;
    Kind kind;
    bool required = false;
    // A view that owns nothing, which is fine because the tables it points to are constants at
    // namespace scope. Left empty for an object, it would accept any content.
    std::span<const Field> members = {};  // of an object, or of each element of `objects`
};

using namespace key;

// Tables come innermost first: a row that nests another table needs that array already declared
// with its size.
const Field k_reports_fields[] = {
    {k_sent, Kind::count}, {k_sent_fallback, Kind::count}, {k_undelivered, Kind::count}};
const Field k_link_fields[] = {
    {k_connected, Kind::flag, true}, {k_transport, Kind::text},
    {k_proxy, Kind::text},           {k_connected_since, Kind::text},
    {k_last_failure, Kind::text},    {k_last_failure_at, Kind::text},
    {k_next_attempt, Kind::text},    {k_reports, Kind::object, false, k_reports_fields}};
const Field k_list_outcome_fields[] = {
    {k_kind, Kind::text, true}, {k_devices, Kind::count}, {k_error, Kind::text}};
// One table serves all outcome kinds, so it cannot demand "count" for values or "bytes" for a
// page. {"kind":"page"} alone passes, and readers need a fallback for the number.
const Field k_reading_outcome_fields[] = {{k_kind, Kind::text, true},
                                          {k_count, Kind::count},
                                          {k_bytes, Kind::count},
                                          {k_reason, Kind::text}};
const Field k_device_fields[] = {{k_address, Kind::text, true},
                                 {k_name, Kind::text},
                                 {k_named_by, Kind::text},
                                 {k_local_address, Kind::text},
                                 {k_credential_set, Kind::text},
                                 {k_read_at, Kind::text},
                                 {k_ok, Kind::flag},
                                 {k_outcome, Kind::object, false, k_reading_outcome_fields}};
const Field k_discovery_fields[] = {{k_last_started, Kind::text},
                                    {k_last_finished, Kind::text},
                                    {k_next_discovery, Kind::text},
                                    {k_next_poll, Kind::text},
                                    {k_equipment_list, Kind::object, false, k_list_outcome_fields},
                                    {k_networks, Kind::texts},
                                    {k_devices, Kind::objects, false, k_device_fields}};
const Field k_last_upload_fields[] = {
    {k_name, Kind::text}, {k_size, Kind::count}, {k_at, Kind::text}, {k_peer, Kind::text}};
const Field k_local_fields[] = {
    {k_port, Kind::count},           {k_listening, Kind::flag},
    {k_listening_since, Kind::text}, {k_start_failure, Kind::text},
    {k_uploads, Kind::count},        {k_refused, Kind::count},
    {k_failed, Kind::count},         {k_last_upload, Kind::object, false, k_last_upload_fields}};
const Field k_cloud_fields[] = {{k_running, Kind::flag},      {k_last_poll_at, Kind::text},
                                {k_last_poll_ok, Kind::flag}, {k_last_poll, Kind::text},
                                {k_downloaded, Kind::count},  {k_last_error, Kind::text},
                                {k_last_error_at, Kind::text}};
const Field k_ftp_fields[] = {{k_mode, Kind::text, true},
                              {k_local, Kind::object, false, k_local_fields},
                              {k_cloud, Kind::object, false, k_cloud_fields}};
const Field k_agent_fields[] = {{k_version, Kind::text, true}, {k_pid, Kind::count, true},
                                {k_started_at, Kind::text},    {k_mode, Kind::text},
                                {k_config_folder, Kind::text}, {k_log_file, Kind::text}};
// The link and discovery may be null as a whole, so the screen has to handle their absence; the
// agent and ftp objects may not.
const Field k_status_fields[] = {{k_protocol, Kind::count, true},
                                 {k_agent, Kind::object, true, k_agent_fields},
                                 {k_link, Kind::object, false, k_link_fields},
                                 {k_discovery, Kind::object, false, k_discovery_fields},
                                 {k_ftp, Kind::object, true, k_ftp_fields}};

const Field k_check_fields[] = {{k_name, Kind::text, true},
                                {k_target, Kind::text},
                                {k_ok, Kind::flag, true},
                                {k_detail, Kind::text},
                                {k_millis, Kind::count}};
const Field k_checks_answer_fields[] = {{k_protocol, Kind::count, true},
                                        {k_ran_in, Kind::text},
                                        {k_passed, Kind::flag, true},
                                        {k_checks, Kind::objects, true, k_check_fields}};

// A JSON library value made from a signed int is stored as signed even when it is not negative, so
// both forms are accepted: 5 passes either way, while -1 and 5.0 do not.
bool is_count(const Json& value) {
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Declared ahead because problem_of and problem_in call each other, once per level of nesting.
std::optional<std::string> problem_in(const Json& object, std::span<const Field> fields,
                                      const std::string& path);

// Expects a value that is not null, since problem_in has already dealt with null. The path is
// returned as it came when the value itself is wrong, and longer when the fault lies deeper.
std::optional<std::string> problem_of(const Json& value, const Field& field,
                                      const std::string& path) {
    switch (field.kind) {
        case Kind::text:
            return value.is_string() ? std::nullopt : std::optional(path);
        case Kind::count:
            return is_count(value) ? std::nullopt : std::optional(path);
        case Kind::flag:
            return value.is_boolean() ? std::nullopt : std::optional(path);
        case Kind::object:
            return value.is_object() ? problem_in(value, field.members, path) : path;
        case Kind::texts:
        case Kind::objects:
            // Both array kinds leave the switch here and share the loop below.
            break;
    }
    if (!value.is_array()) {
        return path;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto element_path = path + "[" + std::to_string(i) + "]";
        const auto& element = value[i];
        // A null element fails here too; the leniency towards null holds for members, not for
        // array elements.
        if (field.kind == Kind::texts ? !element.is_string() : !element.is_object()) {
            return element_path;
        }
        if (field.kind == Kind::objects) {
            if (auto problem = problem_in(element, field.members, element_path)) {
                return problem;
            }
        }
    }
    return std::nullopt;
}

// Walks the table, not the object, so members the table does not name are ignored and an answer
// may carry extra ones. Which problem is reported first follows the table's order.
std::optional<std::string> problem_in(const Json& object, std::span<const Field> fields,
                                      const std::string& path) {
    for (const auto& field : fields) {
        // The top level has an empty path and gets no leading dot: "ftp", then "ftp.local", then
        // "ftp.local.last_upload.size".
        const auto field_path = path.empty() ? std::string(field.key) : path + "." + field.key;
        const auto& value = member(object, field.key);
        if (value.is_null()) {
            if (field.required) {
                return field_path;
            }
            continue;
        }
        if (auto problem = problem_of(value, field, field_path)) {
            return problem;
        }
    }
    return std::nullopt;
}

}  // namespace

const Json& member(const Json& object, std::string_view key) {
    // Callers get a reference, so absence needs an object that outlives the call. A found member's
    // reference points into the caller's JSON and is valid only as long as that is.
    static const Json null;
    if (!object.is_object()) {
        return null;
    }
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
    const auto& value = member(object, key);
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

std::optional<std::uint64_t> count_member(const Json& object, std::string_view key) {
    const auto& value = member(object, key);
    // Uses the same test as the shape check, so a negative number reads as nullopt instead of
    // wrapping to a huge count.
    return is_count(value) ? std::optional(value.get<std::uint64_t>()) : std::nullopt;
}

std::optional<bool> flag_member(const Json& object, std::string_view key) {
    const auto& value = member(object, key);
    return value.is_boolean() ? std::optional(value.get<bool>()) : std::nullopt;
}

std::optional<std::string> status_shape_problem(const Json& answer) {
    // An answer that is no object has no member to name, so the problem is an empty path. Callers
    // must test the optional itself, not whether its text is empty.
    return answer.is_object() ? problem_in(answer, k_status_fields, "")
                              : std::optional<std::string>("");
}

std::optional<std::string> checks_shape_problem(const Json& answer) {
    return answer.is_object() ? problem_in(answer, k_checks_answer_fields, "")
                              : std::optional<std::string>("");
}

}  // namespace vantora::status
