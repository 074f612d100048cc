#pragma once
// Expected failures are values: Result<T, E> is boost::system::result with the project's own
// error types (each provides throw_exception_from_error, so value() on a failure throws).
#include <boost/system/result.hpp>

namespace vantora {

template <class T, class E>
using Result = boost::system::result<T, E>;

}  // namespace vantora
