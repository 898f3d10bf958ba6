// The simulated core's delivery side: the registered post function and one
// worker thread that posts asynchronous results and stream items in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "sim_value.h"

namespace mirvan::sim {

void setPostFunction(MvPostCObjectFn post);
bool hasPostFunction();

// Queues `reply` for `port`, at the earliest after `delay`. Items of one port are
// posted in the order they were queued, whatever their delays. `done` (optional)
// runs on the worker after the post with whether the port took it.
void postLater(int64_t port, Reply reply, std::chrono::milliseconds delay = {},
               std::function<void(bool delivered)> done = {});

// Blocks until everything queued so far has been posted (test control).
void drainPosts();

// Makes the poster now. Objects that post from a thread of their own and stop
// it in their destructor are made after it, so that they are gone first at exit.
void ensurePoster();

}  // namespace mirvan::sim
