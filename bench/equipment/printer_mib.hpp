#pragma once
// A device's MIB held in memory: a sorted table of bindings read from snmprec-like text
// (`OID|type|value`, one binding a line), answering Get and GetNext the way an agent does.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"
#include "snmp/ber.hpp"

namespace vantora::bench {

class PrinterMib {
  public:
    /// Types: 2 INTEGER, 4 OCTET STRING, 4x OCTET STRING in hex, 5 NULL, 6 OBJECT IDENTIFIER,
    /// 64 IpAddress, 65 Counter32, 66 Gauge32, 67 TimeTicks, 70 Counter64. Blank lines and
    /// lines starting with '#' are skipped. A failure names the line.
    static Result<PrinterMib, std::string> parse(std::string_view text);
    static Result<PrinterMib, std::string> load(const std::filesystem::path& file);

    /// The binding at exactly `oid`, or nullptr.
    const snmp::VarBind* get(const snmp::Oid& oid) const;
    /// The first binding after `oid` in lexicographic order, or nullptr past the end.
    const snmp::VarBind* next(const snmp::Oid& oid) const;

    const std::vector<snmp::VarBind>& bindings() const { return m_bindings; }

  private:
    std::vector<snmp::VarBind> m_bindings;  // sorted by OID, unique
};

/// Dotted decimal with or without a leading dot; an empty OID for text that is not one.
snmp::Oid parse_oid(std::string_view text);

}  // namespace vantora::bench
