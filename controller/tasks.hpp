// The running controller's three tasks on the shared runtime: the receive task (every datagram the
// receive thread queued goes to controller_handle_datagram), the beacon task (the controller's
// clock: clock tracking, take-over window, one beacon round per tick, the identity kept up to date)
// and the sweep task (silent props marked offline, the ownership view refreshed).
//
// Each task holds the controller (so its state outlives the handle the caller drops) and a
// receiver of its stop signal; it waits for its work and the stop signal at once and leaves at the
// first completed stop wait (a stop sent, or its sender gone). A step runs to completion without
// waiting, so a stop takes effect within one step. They report nothing; started by
// start_controller, ended by shutdown_controller. Every wait is on `clock`, which must outlive the
// task (tests give a manual clock).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "controller/controller.hpp"
#include "controller/receive.hpp"
#include "runtime/clock.hpp"
#include "runtime/queue.hpp"
#include "runtime/watch.hpp"

namespace controller {

inline constexpr std::chrono::milliseconds kSweepPeriod{500};

// The beacon task's period for a configured rate: 1 / rate, the rate clamped to 0.5..100 Hz (a
// rate that is not a number counts as the default 10 Hz).
std::chrono::nanoseconds beacon_task_period(double beacon_hz);

// One tick of the beacon task, `tick` counting from 1: clock tracking, stall report, take-over
// window, beacon round; every 10th the sequence reservation and the session record, every 100th
// the broadcast targets.
void beacon_task_step(Controller& c, std::uint64_t tick);
// One pass of the sweep task: DeviceOffline for each prop gone silent, the ownership view.
void sweep_task_step(Controller& c);

boost::asio::awaitable<void> controller_receive_task(ControllerHandle c, runtime::WatchReceiver<bool> stop,
                                                     runtime::QueueReceiver<ReceivedDatagram> queue);
boost::asio::awaitable<void> controller_beacon_task(ControllerHandle c, runtime::WatchReceiver<bool> stop,
                                                    runtime::TimerClock& clock);
boost::asio::awaitable<void> controller_sweep_task(ControllerHandle c, runtime::WatchReceiver<bool> stop,
                                                   runtime::TimerClock& clock);

}  // namespace controller
