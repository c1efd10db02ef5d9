// The page's calls as both web-view hosts hand them over: decoded, run,
// echoed at once, answered through the window thread's queue.
#include <gtest/gtest.h>

#include "os/dispatch_queue.h"
#include "os/page_endpoint.h"

using namespace sorvek;
using namespace sorvek::os;

namespace {

struct Page {
  DispatchQueue queue;
  std::vector<std::string> events;  // what reached the page, in order
  PageEndpoint endpoint{{[this](std::function<void()> fn) { queue.push(std::move(fn)); },
                         [this](const std::string& script) { events.push_back("script " + script); }}};

  // One posted text, then the window thread's next turn.
  void post(const std::string& text) {
    endpoint.received(text, [&] { events.push_back("echo " + text); });
    queue.drain();
  }
};

}  // namespace

TEST(PageEndpoint, AnswersEachKindOfCallAfterItsEcho) {
  Page page;
  int calls = 0;
  page.endpoint.bind("sorvekPickFolder", [&] {
    ++calls;
    return std::string("/home/li/歌 & \"曲\" 🎵\\x");
  });
  const std::string pick = R"({"id":3,"method":"sorvekPickFolder","params":[]})";
  const std::string withArgument = R"({"id":4,"method":"sorvekPickFolder","params":[null]})";
  const std::string unbound = R"({"id":5,"method":"nothingBound","params":[]})";
  for (const std::string& text : {pick, withArgument, unbound, std::string("{oops")}) page.post(text);
  EXPECT_EQ(page.events,
            (std::vector<std::string>{
                "echo " + pick,
                "script window._rpc[3].resolve(\"/home/li/歌 & \\\"曲\\\" 🎵\\\\x\"); window._rpc[3] = undefined",
                "echo " + withArgument,
                "script window._rpc[4].reject(\"function arguments mismatch\"); window._rpc[4] = undefined",
                "echo " + unbound, "script window._rpc[5].resolve(null); window._rpc[5] = undefined",
                "echo {oops"}));
  EXPECT_EQ(calls, 1);  // only the well-formed call of the right arity ran it
}

TEST(PageEndpoint, WorkQueuedDuringACallRunsBeforeItsAnswer) {
  Page page;
  page.endpoint.bind("f", [&] {
    // Handed over by another thread while the call (a dialog) was open.
    page.queue.push([&] { page.events.push_back("navigate"); });
    return std::string("x");
  });
  page.post(R"({"id":1,"method":"f","params":[]})");
  ASSERT_EQ(page.events.size(), 3u);
  EXPECT_EQ(page.events[0].substr(0, 5), "echo ");
  EXPECT_EQ(page.events[1], "navigate");
  EXPECT_EQ(page.events[2].substr(0, 7), "script ");
}
