/*
 * Starts a thread and returns the system_error thrown on failure as an error Result.
 */
#include "app/thread.h"

#include <system_error>

namespace sorvek {

Result<std::thread> startThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return failure(std::string("cannot start a thread: ") + e.what());
  }
}

}  // namespace sorvek
