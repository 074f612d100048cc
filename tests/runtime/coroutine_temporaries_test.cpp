// The compiler behaviour behind the rule in docs/CONTRIBUTING.md ("Coroutines"): a temporary
// built by braced initialisation, or a lambda, inside a co_await operand. GCC 12 destroys such a
// temporary once more than it constructs it; built in its own statement first it is constructed
// and destroyed in balance. The counted member only counts, so the extra destruction does no
// harm here (with a std::string member it frees memory twice).
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support.hpp"

using namespace vantora;
using runtime::Task;

namespace {

struct Counts {
    int constructed = 0;
    int destroyed = 0;
};
thread_local Counts* g_counts = nullptr;

struct Counted {
    Counted() { ++g_counts->constructed; }
    Counted(const Counted&) { ++g_counts->constructed; }
    Counted(Counted&&) noexcept { ++g_counts->constructed; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) noexcept = default;
    ~Counted() { ++g_counts->destroyed; }
};

// Implicit copy and move, as the agent's option structures have.
struct Options {
    Counted counted;
    int value = 7;
};

Task<int> take(Options options) {
    co_return options.value;
}

Task<int> in_operand() {
    co_return co_await take(Options{});
}

Task<int> in_own_statement() {
    auto task = take(Options{});
    co_return co_await std::move(task);
}

Task<int> lambda_in_operand() {
    auto call = [](auto fn) -> Task<int> { co_return fn(); };
    co_return co_await call([counted = Counted{}] { return 7; });
}

Task<int> lambda_in_own_statement() {
    auto call = [](auto fn) -> Task<int> { co_return fn(); };
    auto fn = [counted = Counted{}] { return 7; };
    auto task = call(std::move(fn));
    co_return co_await std::move(task);
}

Counts run_counted(Task<int> (*form)()) {
    runtime::Runtime rt(1);  // one thread: the thread_local counts see every step
    Counts counts;
    test::run(rt, [](Task<int> (*form)(), Counts* counts) -> Task<void> {
        g_counts = counts;
        auto task = form();
        const int value = co_await std::move(task);
        EXPECT_EQ(value, 7);
    }(form, &counts));
    return counts;
}

constexpr bool k_gcc12 =
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
    true;
#else
    false;
#endif

}  // namespace

TEST(CoroutineTemporaries, BuiltInTheirOwnStatementTheyAreDestroyedOnce) {
    for (auto form : {in_own_statement, lambda_in_own_statement}) {
        const auto counts = run_counted(form);
        EXPECT_GT(counts.constructed, 0);
        EXPECT_EQ(counts.destroyed, counts.constructed);
    }
}

TEST(CoroutineTemporaries, InsideTheOperandGcc12DestroysThemOnceTooOften) {
    for (auto form : {in_operand, lambda_in_operand}) {
        const auto counts = run_counted(form);
        RecordProperty("constructed", counts.constructed);
        RecordProperty("destroyed", counts.destroyed);
        if (k_gcc12) {
            // Should this start to fail, the compiler no longer shows the fault the rule is for.
            EXPECT_EQ(counts.destroyed, counts.constructed + 1);
        }
    }
}
