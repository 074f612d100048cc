/*
 * Turns a program path into the Exec value of a desktop entry and back again, working on text
 * alone with no file access. The writer quotes first and escapes for the file second, so the
 * reader undoes the two levels in the opposite order. find_value returns a value still escaped,
 * which is the form parse_exec expects. Input that breaks a rule yields nullopt, not a partial
 * result.
 */
#include "platform/linux/desktop_entry.hpp"

namespace vantora::platform::desktop_entry {

std::optional<std::string> exec_value(std::string_view program) {
    if (program.empty()) {
        return std::nullopt;
    }
    // Inside a quoted argument ", `, $ and \ take a backslash; "%" would start a field code.
    std::string quoted = "\"";
    for (char c : program) {
        // Without the cast, bytes of UTF-8 text would be negative where char is signed, and would
        // be refused as control characters.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return std::nullopt;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    // The whole value is a string value, where a backslash itself is written "\\".
    std::string value;
    // This pass must run over the finished quoted text, so that the backslashes added above are
    // doubled too: a $ in the path ends as \\$, and one backslash in the path ends as four.
    for (char c : quoted) {
        value += c;
        if (c == '\\') {
            value += '\\';
        }
    }
    return value;
}

std::optional<std::vector<std::string>> parse_exec(std::string_view value) {
    // First level: string-value escapes.
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i == value.size()) {
            return std::nullopt;
        }
        switch (value[i]) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            case '\\':
                text += '\\';
                break;
            // An unknown escape makes the whole value malformed, so a quoted $ has to arrive as
            // \\$; a lone \$ stops here.
            default:
                return std::nullopt;
        }
    }
    // Second level: arguments, separated by spaces, optionally in double quotes.
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        // A quote opens a quoted argument only at its start; later in an unquoted word it is an
        // ordinary character. An empty pair of quotes still gives one empty argument.
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == text.size()) {
                        return std::nullopt;
                    }
                    c = text[i++];
                } else if (c == '%') {
                    // Only the doubled %% is accepted, giving one %. Field codes such as %u are
                    // not expanded and make the value malformed.
                    if (i == text.size() || text[i] != '%') {
                        return std::nullopt;
                    }
                    ++i;
                }
                arg += c;
            }
            if (!closed) {
                return std::nullopt;
            }
        } else {
            while (i < text.size() && text[i] != ' ') {
                char c = text[i++];
                if (c == '%') {
                    if (i == text.size() || text[i] != '%') {
                        return std::nullopt;
                    }
                    ++i;
                }
                arg += c;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::optional<std::string> find_value(std::string_view content, std::string_view key) {
    bool in_group = false;
    while (!content.empty()) {
        auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.starts_with('[')) {
            // Each header sets the flag anew, so the same key in a later group is not taken.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group || line.starts_with('#')) {
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        auto name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
        }
        // The whole name must match: looking for Exec passes over TryExec and Exec[ko]. The first
        // match wins.
        if (name != key) {
            continue;
        }
        auto val = line.substr(eq + 1);
        while (!val.empty() && val.front() == ' ') {
            val.remove_prefix(1);
        }
        return std::string(val);
    }
    return std::nullopt;
}

}  // namespace vantora::platform::desktop_entry
