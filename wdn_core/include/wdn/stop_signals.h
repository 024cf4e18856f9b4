#pragma once
// Stop signals handed to the event loop. A signal handler may do next to nothing safely, so it
// only writes the signal's number to a socket pair; the handler given here then runs on the
// loop's thread, where a program can end the way it always does (its own clean-up included).

#include <QObject>

#include <functional>
#include <initializer_list>

namespace wdn {

// From now on each of the signal numbers runs onSignal(number) on context's thread, once per delivery,
// while context lives. Once per process.
void onStopSignals(QObject* context, std::initializer_list<int> numbers, std::function<void(int number)> onSignal);

}  // namespace wdn
