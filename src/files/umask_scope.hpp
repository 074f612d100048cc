#pragma once
// A process-wide umask for the length of a scope, put back when the scope ends. The umask is
// shared by every thread: use it only where no other thread creates files meanwhile (start-up,
// before the runtime exists), or for a single call whose mode cannot be passed any other way
// (bind() of a Unix socket).
#include <sys/stat.h>
#include <sys/types.h>

namespace vantora::files {

class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_previous); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

  private:
    mode_t m_previous;
};

}  // namespace vantora::files
