/*
 * Checks when a Guarded<int> counts as poisoned: once a holder leaves by an exception, later
 * lock() calls give an error instead of a guard. run_task plays the holder on a thread of its own
 * and joins it, after which the test inspects the same value from outside. A table of holders
 * draws the line between exceptions that poison and those that do not, and the last test checks
 * plain mutual exclusion.
 */
#include "support/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using whiskly::support::Guarded;

namespace {

// A type of its own lets run_task swallow just the planned failure. Anything else would leave the
// thread function and terminate the process.
struct TaskFailed : std::runtime_error {
    TaskFailed() : std::runtime_error("task failed") {}
};

// Runs `holder` on its own thread, the way a command or worker would, and
// swallows what it throws so that only the lock's memory of it remains.
void run_task(Guarded<int>& value, const std::function<void(Guarded<int>&)>& holder) {
    std::thread([&] {
        try {
            holder(value);
        } catch (const TaskFailed&) {
        }
    }).join();
}

// Takes and releases the lock from a destructor, which may run while some
// other exception unwinds the stack.
struct BumpOnDestruction {
    Guarded<int>& value;
    ~BumpOnDestruction() {
        // On a poisoned value lock() gives no guard, and the destructor then skips the update.
        if (auto held = value.lock())
            **held += 1;
    }
};

} // namespace

TEST(PoisonMutex, a_holder_that_dies_poisons_the_value_for_every_later_locker) {
    Guarded<int> value(1);
    run_task(value, [](Guarded<int>& v) {
        // lock() returns a result that holds the guard, so one star reaches the guard and two
        // reach the integer.
        auto held = v.lock();
        **held = 2; // half of an update
        throw TaskFailed();
    });

    auto from_here = value.lock();
    ASSERT_FALSE(from_here.has_value());
    EXPECT_EQ(from_here.error(), "poisoned lock: another task failed inside");
    run_task(value, [](Guarded<int>& v) {
        EXPECT_EQ(v.lock().error(), "poisoned lock: another task failed inside");
    });
    // The stored integer is 2 by now, but the half-made update is not handed out: the caller's -1
    // comes back.
    EXPECT_EQ(value.read_or(-1), -1) << "read-only lookups take their default";
}

TEST(PoisonMutex, only_leaving_by_an_exception_while_holding_poisons) {
    struct Case {
        const char* name;
        std::function<void(Guarded<int>&)> holder;
        bool poisons;
    };
    const std::vector<Case> cases = {
        {"returns normally", [](Guarded<int>& v) { **v.lock() = 5; }, false},
        {"throws and catches while holding",
         [](Guarded<int>& v) {
             auto held = v.lock();
             // The exception is caught while the guard is still alive, so by the time the guard is
             // released nothing is unwinding.
             try {
                 throw TaskFailed();
             } catch (const TaskFailed&) {
             }
         },
         false},
        {"throws after releasing",
         [](Guarded<int>& v) {
             { auto held = v.lock(); }
             throw TaskFailed();
         },
         false},
        {"locks inside a destructor that runs during unwinding",
         [](Guarded<int>& v) {
             // The bump locks and unlocks while TaskFailed is already in flight. Merely asking at
             // release whether an exception is active would poison here by mistake.
             BumpOnDestruction bump{v};
             throw TaskFailed();
         },
         false},
        {"moved its lock away and released it before throwing",
         [](Guarded<int>& v) {
             // The result outlives its guard: what is left in it after the move owns no lock and
             // must not poison when the throw destroys it.
             auto held = v.lock();
             { auto moved = std::move(*held); }
             throw TaskFailed();
         },
         false},
        {"throws while holding", [](Guarded<int>& v) {
             auto held = v.lock();
             throw TaskFailed();
         },
         true},
        {"passed its lock on to a callee that throws",
         [](Guarded<int>& v) {
             auto held = v.lock();
             // The lock now belongs to the parameter, so that guard has to notice the exception,
             // not the emptied one in the caller.
             [](auto lock) { throw TaskFailed(); }(std::move(*held));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Poison stays with a value, so each case starts with a new one.
        Guarded<int> value(0);
        run_task(value, c.holder);
        EXPECT_EQ(!value.lock().has_value(), c.poisons);
    }
}

TEST(PoisonMutex, holders_take_turns) {
    Guarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads add 10000 each, which makes 40000; an update lost between reading and
            // writing would leave less. A result of -1 would mean the value was poisoned.
            for (int i = 0; i < 10000; ++i)
                **counter.lock() += 1;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter.read_or(-1), 40000);
}
