// The offscreen QApplication every widget test program needs, and waiting on its event
// loop. Linking the qt_test_app object library gives a test program the application.
#pragma once

#include <chrono>
#include <functional>

namespace vornel::test {

// Runs the event loop until pred() holds or the limit passes; the result of pred().
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the event loop for about the given time.
void Pump(std::chrono::milliseconds time);

}  // namespace vornel::test
