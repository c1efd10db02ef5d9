// The page's calls as both web-view hosts hand them over: heard only from
// the trusted origin and within the size limit, run from the window
// thread's queue one at a time, echoed first, answered to the asking
// document only.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/page_codec.h"
#include "os/dispatch_queue.h"
#include "os/page_endpoint.h"

using namespace sorvek;
using namespace sorvek::os;

namespace {

constexpr const char* kPage = "http://127.0.0.1:8777/";

std::string pickCall(int id, const std::string& params = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"method":"sorvekPickFolder","params":[)" + params + "]}";
}
std::string resolved(int id, const std::string& value) { return "script " + resolveScript(id, jsonString(value)); }

struct Page {
  DispatchQueue queue;
  std::vector<std::string> events;  // what reached the page, in order
  PageEndpoint endpoint{{[this](std::function<void()> fn) { queue.push(std::move(fn)); },
                         [this](const std::string& script) { events.push_back("script " + script); },
                         {},
                         {}}};

  Page() { endpoint.trust(kPage); }

  // The host's message event, and nothing after it.
  void deliver(const std::string& text, const std::string& source = kPage) {
    endpoint.received(text, source, [this, text] { events.push_back("echo " + text); });
  }
  // The window thread's turns, until nothing is left to do.
  void turn() {
    while (!queue.empty() && queue.drain()) {
    }
  }
  void post(const std::string& text, const std::string& source = kPage) {
    deliver(text, source);
    turn();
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
  const std::string pick = pickCall(3);
  const std::string withArgument = pickCall(4, "null");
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

TEST(PageEndpoint, TheCallRunsFromTheQueueAfterTheHostsEventHasReturned) {
  Page page;
  int calls = 0;
  page.endpoint.bind("sorvekPickFolder", [&] {
    ++calls;
    return std::string("x");
  });
  page.deliver(pickCall(1));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(page.events, std::vector<std::string>{});
  page.turn();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(page.events, (std::vector<std::string>{"echo " + pickCall(1), resolved(1, "x")}));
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

TEST(PageEndpoint, OnlyTopLevelDocumentsOfTheTrustedOriginAreHeard) {
  struct Case {
    const char* source;
    bool heard;
  } cases[] = {
      {"http://127.0.0.1:8777/", true},
      {"http://127.0.0.1:8777/library?tab=2#top", true},
      {"http://127.0.0.1:8777", true},  // an origin, as the Linux host gives it
      {"http://127.0.0.1:8778/", false},
      {"https://127.0.0.1:8777/", false},
      {"http://localhost:8777/", false},
      {"http://127.0.0.1:8777@evil.example/", false},
      {"about:blank", false},
      {"null", false},  // the origin of a document that has none
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Page page;
    int calls = 0;
    page.endpoint.bind("sorvekPickFolder", [&] {
      ++calls;
      return std::string("x");
    });
    for (const std::string& text : {pickCall(1), pickCall(2, "1"), std::string("{oops")}) page.post(text, c.source);
    EXPECT_EQ(calls, c.heard ? 1 : 0);
    EXPECT_EQ(page.events.size(), c.heard ? 5u : 0u) << ::testing::PrintToString(page.events);
  }

  // Nothing is trusted before the page's address is known, and a new
  // address (a server on another port) moves the trust along.
  Page page;
  PageEndpoint fresh{{[](std::function<void()>) { ADD_FAILURE(); }, [](const std::string&) { ADD_FAILURE(); }, {}, {}}};
  fresh.received("{oops", kPage, [] { ADD_FAILURE() << "an echo before any address"; });
  page.endpoint.trust("http://127.0.0.1:9000/");
  page.post("{oops", kPage);
  page.post("{oops", "http://127.0.0.1:9000/");
  EXPECT_EQ(page.events, std::vector<std::string>{"echo {oops"});
}

TEST(PageEndpoint, TextsOverTheLimitAreDroppedUnread) {
  Page page;
  int calls = 0;
  page.endpoint.bind("sorvekPickFolder", [&] {
    ++calls;
    return std::string("x");
  });
  // A well-formed call padded to the limit is read; one byte more is not.
  std::string atLimit = pickCall(1);
  atLimit.insert(1, PageEndpoint::kLongestText - atLimit.size(), ' ');
  std::string over = pickCall(2);
  over.insert(1, PageEndpoint::kLongestText + 1 - over.size(), ' ');
  page.post(over);
  EXPECT_EQ(page.events.size(), 0u);
  page.post(atLimit);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(page.events.size(), 2u);

  // Nesting as deep as the limit allows decodes to nothing, without harm.
  page.events.clear();
  const std::string deep(PageEndpoint::kLongestText, '[');
  page.post(deep);
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(page.events[0].size(), deep.size() + 5);  // the echo alone
}

TEST(PageEndpoint, OneCallAtATimeTheOthersSettleAtOnceAsACancel) {
  Page page;
  int calls = 0;
  std::vector<std::string> seenDuringTheCall;
  page.endpoint.bind("sorvekPickFolder", [&] {
    ++calls;
    // The dialog's own loop delivers what the page posts meanwhile; the
    // queue waits for this call, so their answers must not.
    page.deliver(pickCall(2));
    page.deliver(pickCall(3, "1"));
    page.deliver(R"({"id":4,"method":"nothingBound","params":[]})");
    page.turn();  // a drain from inside the call runs nothing
    seenDuringTheCall = page.events;
    return std::string("/music");
  });
  page.deliver(pickCall(1));
  page.deliver(pickCall(5));  // in the same tick, before the first has run
  EXPECT_EQ(page.events, (std::vector<std::string>{"echo " + pickCall(5), resolved(5, "")}));
  page.turn();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenDuringTheCall,
            (std::vector<std::string>{"echo " + pickCall(5), resolved(5, ""), "echo " + pickCall(2), resolved(2, ""),
                                      "echo " + pickCall(3, "1"),
                                      "script " + rejectScript(3, "function arguments mismatch"),
                                      "echo " + std::string(R"({"id":4,"method":"nothingBound","params":[]})"),
                                      "script " + resolveScript(4, "null")}));
  ASSERT_EQ(page.events.size(), seenDuringTheCall.size() + 2);
  EXPECT_EQ(page.events[page.events.size() - 2], "echo " + pickCall(1));
  EXPECT_EQ(page.events.back(), resolved(1, "/music"));

  // Once the call is over, the next one runs again.
  page.post(pickCall(6));
  EXPECT_EQ(calls, 2);
}

TEST(PageEndpoint, WhatIsOwedToAReplacedDocumentIsDropped) {
  Page page;
  page.endpoint.bind("sorvekPickFolder", [&] {
    page.endpoint.newDocument();  // a reload while the chooser was open
    return std::string("/music");
  });
  page.post(pickCall(1));
  EXPECT_EQ(page.events, std::vector<std::string>{}) << "neither echo nor answer reaches the new document";

  // An answer already queued when the document goes is dropped as well.
  page.deliver(pickCall(1, "1"));
  page.endpoint.newDocument();
  page.turn();
  EXPECT_EQ(page.events, std::vector<std::string>{"echo " + pickCall(1, "1")});

  // The new document's own calls are answered.
  page.events.clear();
  page.endpoint.bind("sorvekPickFolder", [] { return std::string("/new"); });
  page.post(pickCall(1));
  EXPECT_EQ(page.events, (std::vector<std::string>{"echo " + pickCall(1), resolved(1, "/new")}));
}

TEST(PageEndpoint, ACallThatThrowsSettlesAsACancel) {
  Page page;
  page.endpoint.bind("sorvekPickFolder", []() -> std::string { throw std::bad_alloc(); });
  page.post(pickCall(1));
  EXPECT_EQ(page.events, (std::vector<std::string>{"echo " + pickCall(1), resolved(1, "")}));
  page.endpoint.bind("sorvekPickFolder", [] { return std::string("ok"); });
  page.post(pickCall(2));
  EXPECT_EQ(page.events.back(), resolved(2, "ok"));
}

TEST(PageEndpoint, ARejectedCallRejectsThePromiseWithItsText) {
  Page page;
  const std::string text = "名字里有\"无法识别\"的字符\\ 🎵\n";
  page.endpoint.bind("sorvekPickFolder", [&]() -> std::string { throw PageCallRejection{text}; });
  page.post(pickCall(1));
  EXPECT_EQ(page.events, (std::vector<std::string>{"echo " + pickCall(1), "script " + rejectScript(1, text)}));
  EXPECT_EQ(rejectScript(1, text),
            "window._rpc[1].reject(\"名字里有\\\"无法识别\\\"的字符\\\\ 🎵\\n\"); window._rpc[1] = undefined");

  // Like an answer, a rejection owed to a replaced document is dropped, and
  // the call is over: the next one runs.
  page.events.clear();
  page.endpoint.bind("sorvekPickFolder", [&]() -> std::string {
    page.endpoint.newDocument();
    throw PageCallRejection{text};
  });
  page.post(pickCall(2));
  EXPECT_EQ(page.events, std::vector<std::string>{});
  page.endpoint.bind("sorvekPickFolder", [] { return std::string("/music"); });
  page.post(pickCall(1));
  EXPECT_EQ(page.events, (std::vector<std::string>{"echo " + pickCall(1), resolved(1, "/music")}));
}

TEST(PageEndpoint, KnowsWhetherTheApplicationsPageIsLoaded) {
  using End = PageEndpoint::LoadEnd;
  constexpr const char* kOther = "http://127.0.0.1:9000/";
  struct Step {
    const char* event;  // "document", or how a load of url ended
    const char* url;
    bool showLoadingPage;  // what loadEnded answers
    bool loaded;           // pageLoaded() after the step
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"the page loads",
       {{"document", "", false, false}, {"loaded", kPage, false, true}}},
      {"a refused connection: the loading page instead of the error page",
       {{"failed", kPage, true, false}}},
      {"a page that loaded, then a reload that failed",
       {{"document", "", false, false}, {"loaded", kPage, false, true}, {"failed", "http://127.0.0.1:8777/x", true, false}}},
      {"a load cancelled by a later one leaves what is shown",
       {{"document", "", false, false}, {"loaded", kPage, false, true}, {"superseded", kPage, false, true}}},
      {"another site that fails leaves the page as it was",
       {{"document", "", false, false}, {"loaded", kPage, false, true}, {"failed", "https://example.com/", false, true}}},
      {"the loading page is no page of the application",
       {{"document", "", false, false}, {"loaded", "about:blank", false, false}}},
      {"a new document is not loaded until its load ends",
       {{"loaded", kPage, false, true}, {"document", "", false, false}}},
      {"a page of the origin before is not the application's",
       {{"loaded", kOther, false, false}, {"failed", kOther, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page page;
    EXPECT_FALSE(page.endpoint.pageLoaded());
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(step.event) + " " + step.url);
      const std::string event = step.event;
      if (event == "document") {
        page.endpoint.newDocument();
      } else {
        const End how = event == "loaded" ? End::Loaded : event == "failed" ? End::Failed : End::Superseded;
        EXPECT_EQ(page.endpoint.loadEnded(step.url, how), step.showLoadingPage);
      }
      EXPECT_EQ(page.endpoint.pageLoaded(), step.loaded);
    }
  }
  // The window sent to another origin: what it showed is not that origin's page.
  Page page;
  page.endpoint.loadEnded(kPage, End::Loaded);
  page.endpoint.trust(kPage);
  EXPECT_TRUE(page.endpoint.pageLoaded()) << "the same origin again changes nothing";
  page.endpoint.trust(kOther);
  EXPECT_FALSE(page.endpoint.pageLoaded());
}

TEST(PageEndpoint, DecidesWhereEachAddressGoes) {
  using Goes = PageEndpoint::Goes;
  struct Case {
    const char* url;
    bool newWindow, userGesture;
    Goes goes;
  } cases[] = {
      {"http://127.0.0.1:8777/library?x=1", false, false, Goes::Load},
      {"HTTP://127.0.0.1:8777/", false, false, Goes::Load},  // one origin, two spellings
      // Another site goes to the browser when the user asked for it; a
      // script's navigation alone is dropped.
      {"http://127.0.0.1:8778/", false, true, Goes::Browser},  // another port is another site
      {"https://127.0.0.1:8777/", false, false, Goes::Drop},
      {"http://localhost:8777/", false, false, Goes::Drop},
      {"https://accounts.example.com/sign-in", false, true, Goes::Browser},
      {"https://accounts.example.com/sign-in", false, false, Goes::Drop},
      {"mailto:someone@example.com", false, true, Goes::Drop},
      {"file:///etc/passwd", false, true, Goes::Drop},
      {"about:blank", false, false, Goes::Drop},
      {"javascript:alert(1)", false, true, Goes::Drop},
      {"not an address", false, false, Goes::Drop},
      // A new window is never made: a click's web address goes to the
      // browser, the page's own included.
      {"http://127.0.0.1:8777/help", true, true, Goes::Browser},
      {"https://example.com/advert", true, false, Goes::Drop},
      {"about:blank", true, true, Goes::Drop},
  };
  auto now = std::chrono::steady_clock::time_point();
  PageEndpoint endpoint({[&](std::function<void()>) {}, [](const std::string&) {}, [&] { return now; }, {}});
  endpoint.trust(kPage);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.newWindow ? " (new window" : " (top level") +
                 (c.userGesture ? ", clicked)" : ")"));
    EXPECT_EQ(endpoint.destination(c.url, c.newWindow, c.userGesture), c.goes);
    now += PageEndpoint::kBrowserWindow;  // one at a time: the limit is the next test's
  }
  PageEndpoint nothingTrusted({});
  EXPECT_EQ(nothingTrusted.destination(kPage, false, true), Goes::Browser) << "before the first navigation";
}

TEST(PageEndpoint, TheBrowserGetsAFewAddressesAMinuteAtMost) {
  using Goes = PageEndpoint::Goes;
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point() + 1h;
  PageEndpoint endpoint({[](std::function<void()>) {}, [](const std::string&) {}, [&] { return now; }, {}});
  endpoint.trust(kPage);
  const char* away = "https://example.com/";
  for (size_t i = 0; i < PageEndpoint::kBrowserLimit; ++i) {
    EXPECT_EQ(endpoint.destination(away, i % 2 == 0, true), Goes::Browser) << i;
    now += 1s;
  }
  EXPECT_EQ(endpoint.destination(away, false, true), Goes::Drop);
  EXPECT_EQ(endpoint.destination(away, true, true), Goes::Drop);
  // Dropped ones do not count; the page's own address is no launch.
  EXPECT_EQ(endpoint.destination(kPage, false, false), Goes::Load);
  // The first launch leaves the window: one more goes, then none again.
  now += PageEndpoint::kBrowserWindow - std::chrono::seconds(PageEndpoint::kBrowserLimit);
  EXPECT_EQ(endpoint.destination(away, false, true), Goes::Browser);
  EXPECT_EQ(endpoint.destination(away, false, true), Goes::Drop);
}

TEST(PageEndpoint, AnEndedProcessIsJudgedFromTheQueueAndDropsWhatItsDocumentWasOwed) {
  for (bool verdict : {true, false}) {
    SCOPED_TRACE(verdict ? "load again" : "leave it");
    Page page;
    page.endpoint.bind("sorvekPickFolder", [] { return std::string("x"); });
    page.deliver(pickCall(1));
    std::vector<std::string> steps;
    page.endpoint.processEnded(
        PageProcess::Content,
        [&](PageProcess which) {
          steps.push_back(which == PageProcess::Content ? "verdict content" : "verdict browser");
          return verdict;
        },
        [&](bool again) { steps.push_back(again ? "again" : "left"); });
    EXPECT_TRUE(steps.empty()) << "not inside the engine's event";
    page.turn();
    EXPECT_EQ(steps, (std::vector<std::string>{"verdict content", verdict ? "again" : "left"}));
    EXPECT_EQ(page.events, std::vector<std::string>{}) << "the dead document gets neither echo nor answer";
  }
  Page page;
  bool again = true;
  page.endpoint.processEnded(PageProcess::Browser, nullptr, [&](bool a) { again = a; });
  page.turn();
  EXPECT_FALSE(again) << "no verdict counts as no";
}

TEST(PageEndpoint, WhileNoRunServesTheOriginItsPageIsNotHeard) {
  Page page;
  int calls = 0;
  page.endpoint.bind("sorvekPickFolder", [&] {
    ++calls;
    return std::string("/x");
  });
  EXPECT_TRUE(page.endpoint.serving());
  page.endpoint.setServing(false);  // the run ended: anyone may hold the port
  page.post(pickCall(1));
  page.post("{oops");
  EXPECT_TRUE(page.events.empty());
  EXPECT_EQ(calls, 0);

  page.endpoint.setServing(true);  // a run is ready on the same port again
  page.post(pickCall(2));
  EXPECT_EQ(page.events, (std::vector<std::string>{"echo " + pickCall(2), resolved(2, "/x")}));

  page.endpoint.setServing(false);
  page.endpoint.trust("http://127.0.0.1:9000/");  // navigating to a ready run's port serves it
  page.events.clear();
  page.post(pickCall(3), "http://127.0.0.1:9000/");
  EXPECT_EQ(page.events, (std::vector<std::string>{"echo " + pickCall(3), resolved(3, "/x")}));
}

TEST(PageEndpoint, ABoundFunctionRunsOnceForEachInputOfTheUser) {
  DispatchQueue queue;
  std::vector<std::string> events;
  uint64_t input = 0;  // what the host says the user last did
  PageEndpoint endpoint({[&](std::function<void()> fn) { queue.push(std::move(fn)); },
                         [&](const std::string& script) { events.push_back("script " + script); },
                         {},
                         [&] { return input; }});
  endpoint.trust(kPage);
  int calls = 0;
  endpoint.bind("sorvekPickFolder", [&] {
    ++calls;
    if (calls == 2) ++input;  // the user clicks in the dialog
    return std::string("/x");
  });
  auto post = [&](int id) {
    endpoint.received(pickCall(id), kPage, [&events, id] { events.push_back("echo " + pickCall(id)); });
    while (!queue.empty() && queue.drain()) {
    }
  };
  struct Step {
    const char* what;
    uint64_t inputBefore;  // 0: unchanged
    int callsAfter;
  } steps[] = {
      {"a script's call before the user did anything", 0, 0},
      {"a click", 1, 1},
      {"again for the same click", 0, 1},
      {"a key", 2, 2},  // the call's dialog takes a click of its own
      {"after the dialog, nothing new", 0, 2},
      {"the next click", 4, 3},
  };
  int id = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.inputBefore) input = s.inputBefore;
    events.clear();
    post(++id);
    EXPECT_EQ(calls, s.callsAfter);
    // Every call settles, the ones that do not run as a cancel.
    EXPECT_EQ(events, (std::vector<std::string>{"echo " + pickCall(id),
                                                resolved(id, calls == s.callsAfter && s.inputBefore ? "/x" : "")}));
  }
}

TEST(PageEndpoint, OnlyThePagesOwnDownloadsMayGoOnWhileARunServesIt) {
  Page page;
  const struct {
    const char* url;
    bool may;
  } cases[] = {
      {"http://127.0.0.1:8777/export/song.mp3", true},
      {"blob:http://127.0.0.1:8777/4a5b-6c7d", true},
      {"http://127.0.0.1:8778/song.mp3", false},  // another port is another site
      {"https://example.com/song.mp3", false},
      {"blob:https://example.com/4a5b", false},
      {"blob:null/4a5b", false},
      {"data:audio/mpeg;base64,AAAA", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page.endpoint.mayDownload(c.url), c.may) << c.url;
  page.endpoint.setServing(false);  // between runs the port may be anyone's
  EXPECT_FALSE(page.endpoint.mayDownload(cases[0].url));
  EXPECT_FALSE(page.endpoint.mayDownload(cases[1].url));
}
