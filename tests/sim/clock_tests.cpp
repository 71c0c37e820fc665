// The bus clocks: the driven one rings alarms in time order with the clock at each alarm's time;
// the steady one rings from its own thread once the time has come.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "sim/DrivenBusClock.h"
#include "sim/SteadyBusClock.h"

namespace {

using namespace std::chrono_literals;
using fx2::sim::BusTime;
using fx2::sim::DrivenBusClock;

TEST(DrivenBusClock, RingsEachAlarmInTimeOrderWithTheClockAtItsTime) {
    DrivenBusClock clock;
    std::vector<std::pair<char, BusTime>> rings;
    auto a = clock.NewAlarm([&] { rings.emplace_back('a', clock.Now()); });
    auto b = clock.NewAlarm([&] { rings.emplace_back('b', clock.Now()); });
    auto cleared = clock.NewAlarm([&] { rings.emplace_back('x', clock.Now()); });
    std::unique_ptr<fx2::sim::BusAlarm> again;
    int againRings = 0;
    // An alarm set anew from its own ring rings again on the same move if that time is passed.
    again = clock.NewAlarm([&] {
        rings.emplace_back('r', clock.Now());
        if (++againRings == 1) {
            again->SetAt(clock.Now() + 50us);
        }
    });
    a->SetAt(300us);
    b->SetAt(900us);
    b->SetAt(100us);  // replaces 900 us
    cleared->SetAt(200us);
    cleared->Clear();
    again->SetAt(220us);
    EXPECT_EQ(clock.NextAlarm(), BusTime(100us));

    clock.AdvanceTo(1ms);

    const std::vector<std::pair<char, BusTime>> expected = {
        {'b', 100us}, {'r', 220us}, {'r', 270us}, {'a', 300us}};
    EXPECT_EQ(rings, expected);
    EXPECT_EQ(clock.Now(), BusTime(1ms));
    EXPECT_FALSE(clock.NextAlarm());
    EXPECT_FALSE(clock.RingNext());
    EXPECT_EQ(clock.Now(), BusTime(1ms));
}

TEST(DrivenBusClock, NeverGoesBack) {
    DrivenBusClock clock;
    clock.AdvanceTo(5ms);
    clock.AdvanceTo(1ms);
    EXPECT_EQ(clock.Now(), BusTime(5ms));
    // An alarm set in the past rings at the next move, with the clock where it is.
    BusTime rang{};
    auto alarm = clock.NewAlarm([&] { rang = clock.Now(); });
    alarm->SetAt(2ms);
    EXPECT_TRUE(clock.RingNext());
    EXPECT_EQ(rang, BusTime(5ms));
}

TEST(SteadyBusClock, RingsFromItsOwnThreadOnceTheTimeHasCome) {
    std::promise<std::pair<BusTime, std::thread::id>> rang;  // outlives the clock's thread
    fx2::sim::SteadyBusClock clock;
    auto alarm = clock.NewAlarm([&] { rang.set_value({clock.Now(), std::this_thread::get_id()}); });
    const BusTime due = clock.Now() + 2ms;
    alarm->SetAt(due);
    auto future = rang.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const auto [at, thread] = future.get();
    EXPECT_GE(at, due);
    EXPECT_NE(thread, std::this_thread::get_id());
}

// An owner may let its alarm go from inside the ring (the firmware's last reference dropped on
// the clock's thread): that must neither wait for itself nor run a destroyed callback.
TEST(SteadyBusClock, AnAlarmDestroyedInsideItsOwnRingIsSafe) {
    std::promise<void> done;
    fx2::sim::SteadyBusClock clock;
    auto alarm = std::make_shared<std::unique_ptr<fx2::sim::BusAlarm>>();
    *alarm = clock.NewAlarm([alarm, &done] {
        alarm->reset();
        done.set_value();
    });
    (*alarm)->SetAt(clock.Now());
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
