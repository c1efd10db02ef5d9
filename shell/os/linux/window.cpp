// The web-view window on GTK 3 + WebKitGTK. Every call here runs on the GTK
// thread (the window thread) except dispatch(); every GTK and WebKit
// callback is guarded, so that nothing thrown crosses into C.
#include "os/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <deque>
#include <optional>
#include <utility>

#include "base/page_codec.h"
#include "base/page_secret.h"
#include "base/pathjoin.h"
#include "base/texts.h"
#include "linux/gtk_thread.h"
#include "linux/icon.h"
#include "linux/sandbox.h"
#include "os/dispatch_queue.h"
#include "os/fs.h"
#include "os/page_endpoint.h"

namespace sorvek::os {
namespace {

// The page's texts travel from the page's own script world to a script
// world of the shell's, where alone the message handler exists; the page's
// frames have neither, so nothing but the top-level document can post.
constexpr const char* kWorld = "shell-bridge";
constexpr const char* kHandler = "bridge";

// Gives Linux pages the same web-message channel WebView2 pages have: an
// EventTarget whose postMessage hands the text to the shell's world (as a
// DOM event on the document, which both worlds see), and on which the
// shell's echoes arrive as "message" events. Top-level documents only.
constexpr const char* kChannelScript =
    "(function(){if(window.chrome&&window.chrome.webview)return;"
    "var t=new EventTarget(),d=document;"
    "t.postMessage=function(s){d.dispatchEvent(new CustomEvent('webview-bridge:invoke',{detail:String(s)}));};"
    "window.chrome=window.chrome||{};window.chrome.webview=t;})();";

// In the shell's world of the top-level document: passes each text on with
// the document's own origin, which the page cannot alter in this world. A
// text over the endpoint's limit stops here, in the web process.
std::string bridgeScript() {
  return "document.addEventListener('webview-bridge:invoke',function(e){var s=e.detail;"
         "if(typeof s!=='string'||s.length>" +
         std::to_string(PageEndpoint::kLongestText) + ")return;window.webkit.messageHandlers." + kHandler +
         ".postMessage([location.origin,s]);},true);";
}

class GtkWebView final : public WebView {
 public:
  explicit GtkWebView(const WindowOptions& o)
      : endpoint_({[this](std::function<void()> fn) { dispatch(std::move(fn)); },
                   [this](const std::string& script) { evaluate(script); },
                   {},
                   [this] { return userInput(); }}),
        openExternal_(o.openExternal),
        pageProcessEnded_(o.pageProcessEnded),
        secret_(o.secret),
        cookieRefused_(o.cookieRefused) {}

  void create(const WindowOptions& o) {
    debug_ = o.debug;
    makeWindow(o);
    WebKitWebContext* context = makeContext(o);
    clearStrays(context);
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                       guarded([&] { static_cast<GtkWebView*>(self)->downloadStarted(d); });
                     }),
                     this);
    makeContentManager();
    makeView(context);
    g_object_unref(context);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer view) {
                       if (gtk_window_is_active(GTK_WINDOW(w))) gtk_widget_grab_focus(GTK_WIDGET(view));
                     }),
                     view_);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  ~GtkWebView() override {
    // A cookie still on its way into the store finds nothing to load.
    g_cancellable_cancel(cookies_);
    g_object_unref(cookies_);
    if (window_) {
      if (alive_) gtk_widget_destroy(window_);
      g_object_unref(window_);
    }
  }

  void dispatch(std::function<void()> fn) override {
    // One drain per batch keeps the order: everything queued runs in order.
    if (queue_.push(std::move(fn))) scheduleDrain();
  }

  void navigate(const std::string& url) override {
    endpoint_.trust(url);
    const uint64_t ticket = ++navigations_;
    if (!profileReady_) {
      waiting_ = url;  // goes on once the profile is cleared (see clearStrays)
      return;
    }
    presentSecret(ticket, url);
  }
  void presentSecret(uint64_t ticket, const std::string& url) {
    const std::optional<SecretCookie> c = secretCookie(url, secret_);
    if (!c || !alive_) {
      load(ticket, url);
      return;
    }
    // A host-only cookie: a domain without a leading dot names the host alone.
    SoupCookie* cookie = soup_cookie_new(c->name.c_str(), c->value.c_str(), c->domain.c_str(), c->path.c_str(),
                                         -1 /* a session cookie */);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_secure(cookie, FALSE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    auto* pending = new PendingLoad{this, ticket, url};
    webkit_cookie_manager_add_cookie(
        webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view_)), cookie, cookies_,
        +[](GObject* manager, GAsyncResult* result, gpointer p) {
          std::unique_ptr<PendingLoad> pending(static_cast<PendingLoad*>(p));
          GError* error = nullptr;
          const bool added =
              webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error);
          // Cancelled: the window is gone, and with it everything pending.
          if (!added && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;
          }
          const std::string what = error ? error->message : "";
          if (error) g_error_free(error);
          guarded([&] { pending->view->cookieAdded(added, what, pending->ticket, pending->url); });
        },
        pending);
    soup_cookie_free(cookie);
  }
  void evaluate(const std::string& script) override {
    if (alive_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  bool pageLoaded() override { return endpoint_.pageLoaded(); }
  void setServing(bool serving) override { endpoint_.setServing(serving); }
  void terminate() override {
    if (running_) {
      running_ = false;
      gtk_main_quit();
    }
  }
  void* windowHandle() override { return window_; }
  void setMinimumSize(unsigned width, unsigned height) override {
    GdkGeometry g{};
    g.min_width = int(width);
    g.min_height = int(height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  void setHtml(const std::string& html) override {
    ++navigations_;  // a navigation still waiting for the store gives way
    waiting_.reset();
    html_ = html;
    showHtml();
  }
  void bind(const std::string& name, std::function<std::string()> fn) override {
    endpoint_.bind(name, std::move(fn));
    addScript(bindingStub(name));
  }
  Status run() override {
    if (!alive_) return {};
    // A logout, a terminal's Ctrl+C or a plain kill end the loop like a
    // close, so that the orderly stop still follows.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
        guarded([self] { static_cast<GtkWebView*>(self)->closeNow(); });
        return G_SOURCE_CONTINUE;
      }, this);
    running_ = true;
    gtk_main();
    running_ = false;
    return {};
  }
  void destroy() override { closeNow(); }
  void present() override {
    if (!alive_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

 private:
  // Every start serves on a new port, so a service worker the profile
  // holds was registered by an earlier start's page, or by whatever held a
  // port meanwhile; it would come back whenever a later start lands on its
  // port. They are all removed before the first navigation goes on.
  void clearStrays(WebKitWebContext* context) {
    webkit_website_data_manager_clear(
        webkit_web_context_get_website_data_manager(context), WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS,
        0 /* whatever their age */, cookies_,
        +[](GObject* manager, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error) &&
              g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;  // the window is gone
          }
          if (error) g_error_free(error);  // nothing to remove, or it failed: the page loads all the same
          guarded([&] { static_cast<GtkWebView*>(self)->profileCleared(); });
        },
        this);
  }
  void profileCleared() {
    profileReady_ = true;
    if (waiting_) presentSecret(navigations_, *std::exchange(waiting_, std::nullopt));
  }

  struct PendingLoad {
    GtkWebView* view;
    uint64_t ticket;
    std::string url;
  };

  void cookieAdded(bool added, const std::string& what, uint64_t ticket, const std::string& url) {
    if (!added && cookieRefused_) cookieRefused_(what.empty() ? "the cookie store refused the cookie" : what);
    load(ticket, url);
  }

  // Loads url unless a later navigation has been asked for meanwhile.
  void load(uint64_t ticket, const std::string& url) {
    if (ticket != navigations_ || !alive_) return;
    showingHtml_ = false;
    webkit_web_view_load_uri(view_, url.c_str());
  }

  // The top-level window: title, class, size, position, icon, close button.
  void makeWindow(const WindowOptions& o) {
    if (o.dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(window_), o.className.c_str(), o.className.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_default_size(GTK_WINDOW(window_), o.width ? int(o.width) : 640,
                                o.height ? int(o.height) : 480);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (GList* icons = iconList(o.iconImages)) {
      gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
      g_list_free_full(icons, g_object_unref);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       // Closing ends the loop at once, without asking.
                       guarded([self] { static_cast<GtkWebView*>(self)->closeNow(); });
                       return TRUE;
                     }),
                     this);
  }

  // The web engine's context: profile, storage, cookies and cache live under
  // the data path, and the page's web process runs in the sandbox.
  static WebKitWebContext* makeContext(const WindowOptions& o) {
    const std::string& dataPath = o.dataPath;
    // Made here rather than by the engine, which would make it readable to
    // everyone (its files are the user's cookies and storage).
    (void)makeDirs(dataPath);
    const std::string cache = joinPath(Flavor::Linux, {dataPath, "cache"});
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataPath.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    const std::string cookies = joinPath(Flavor::Linux, {dataPath, "cookies.sqlite"});
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(data);
    sandbox(context, o.unsandboxed);
    return context;
  }

  // The page's web process in WebKitGTK's sandbox (bubblewrap: its own
  // mount, process and network namespaces, no new privileges, a system-call
  // filter), when it can start here. No path of ours is added to it: the
  // data path (storage, cookies, cache) is read and written by the network
  // process, which runs outside it, and the page comes over HTTP.
  static void sandbox(WebKitWebContext* context, const std::function<void(const std::string&)>& unsandboxed) {
    Status can = sandboxCanStart();
    if (can) {
      webkit_web_context_set_sandbox_enabled(context, TRUE);
      // WebKitGTK itself keeps it off where it is told to
      // (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS set).
      if (!webkit_web_context_get_sandbox_enabled(context))
        can = failure("WebKitGTK keeps its sandbox off in this environment");
    }
    if (!can && unsandboxed) unsandboxed(can.error().text);
  }

  // The scripts of every top-level document and the page's message channel.
  void makeContentManager() {
    content_ = webkit_user_content_manager_new();
    addScript(kChannelScript);
    addScript(std::string(kInvokeShim));
    WebKitUserScript* bridge =
        webkit_user_script_new_for_world(bridgeScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, bridge);
    webkit_user_script_unref(bridge);
    const std::string signal = std::string("script-message-received::") + kHandler;
    g_signal_connect(content_, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                       guarded([&] { static_cast<GtkWebView*>(self)->received(r); });
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_in_world(content_, kHandler, kWorld);
  }

  // The web view with its settings (developer tools and the context menu
  // only when debugging, the loading page's dark behind every page) and
  // what it may show.
  void makeView(WebKitWebContext* context) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, debug_);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer self) -> gboolean {
                       return !static_cast<GtkWebView*>(self)->debug_;  // TRUE hides the menu
                     }),
                     this);
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                       gboolean handled = FALSE;
                       guarded([&] { handled = static_cast<GtkWebView*>(self)->decide(d, type); });
                       return handled;
                     }),
                     this);
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* a, gpointer self) -> GtkWidget* {
                       // Never a second window.
                       guarded([&] { static_cast<GtkWebView*>(self)->newWindow(a); });
                       return nullptr;
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer self) -> gboolean {
                       gboolean handled = FALSE;
                       guarded([&] { handled = static_cast<GtkWebView*>(self)->loadFailed(uri, error); });
                       return handled;
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       guarded([&] { static_cast<GtkWebView*>(self)->loadChanged(e); });
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                       guarded([&] { static_cast<GtkWebView*>(self)->contentProcessEnded(reason); });
                     }),
                     this);
    // The user's presses reach this widget before the engine: a page cannot
    // make them up.
    for (const char* signal : {"button-press-event", "key-press-event"})
      g_signal_connect(view_, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* me = static_cast<GtkWebView*>(self);
                         ++me->inputs_;
                         me->inputAt_ = g_get_monotonic_time();
                         return FALSE;  // on to the page
                       }),
                       this);
    GdkRGBA dark{0x0B / 255.0, 0x0A / 255.0, 0x0C / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &dark);
  }

  // Which way an address goes. WebKitGTK asks before a navigation without
  // telling the main frame from a frame, and tells them apart only once the
  // response has come: frames load what they like, the main frame shows the
  // page's origin alone (the loading page is loaded as HTML and asks for no
  // response). Another site's page goes to the browser instead.
  gboolean decide(WebKitPolicyDecision* d, WebKitPolicyDecisionType type) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        remember(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)),
                 webkit_navigation_action_is_user_gesture(a));
        return FALSE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(d);
        newWindow(webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d)));
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
        const std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
        const PageEndpoint::Goes goes = endpoint_.destination(uri, false, asked(uri));
        if (goes == PageEndpoint::Goes::Load) return FALSE;
        webkit_policy_decision_ignore(d);
        follow(goes, uri);
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  // The user's latest press in the web view, while it is recent enough to
  // be what a call of the page answers to.
  uint64_t userInput() const {
    constexpr gint64 kRecent = 10 * G_USEC_PER_SEC;
    return inputs_ && g_get_monotonic_time() - inputAt_ <= kRecent ? inputs_ : 0;
  }

  // Whether the user asked for the navigation to an address (a click, a
  // key), as its navigation action said. The response and a failure name
  // the address alone, and a redirect asks again for its new address; the
  // last few addresses are enough to match them.
  void remember(const char* uri, bool gesture) {
    if (!uri) return;
    gestures_.emplace_back(uri, gesture);
    if (gestures_.size() > 16) gestures_.pop_front();
  }
  bool asked(const std::string& uri) const {
    for (auto it = gestures_.rbegin(); it != gestures_.rend(); ++it)
      if (it->first == uri) return it->second;
    return false;
  }

  // The main frame's loads as the endpoint keeps them: a document commits,
  // a load ends. A load that failed has said so before it finishes.
  void loadChanged(WebKitLoadEvent e) {
    switch (e) {
      case WEBKIT_LOAD_STARTED:
        loadFailed_ = false;
        break;
      case WEBKIT_LOAD_COMMITTED:
        endpoint_.newDocument();
        break;
      case WEBKIT_LOAD_FINISHED:
        if (const char* uri = webkit_web_view_get_uri(view_); uri && !loadFailed_)
          endpoint_.loadEnded(uri, PageEndpoint::LoadEnd::Loaded);
        break;
      default:
        break;
    }
  }

  // A main-frame load that failed never leaves an error page on screen. At
  // the page's origin the loading page comes back until the next
  // navigation; an address of another origin leaves the page as it was (a
  // scheme the engine does not load, a site it cannot reach, a load this
  // window refused) and, unless refused here, goes to the browser.
  gboolean loadFailed(const char* uri, GError* error) {
    loadFailed_ = true;
    if (!uri) return FALSE;
    const bool refusedHere = g_error_matches(error, WEBKIT_POLICY_ERROR,
                                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                             g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    using End = PageEndpoint::LoadEnd;
    if (endpoint_.loadEnded(uri, refusedHere ? End::Superseded : End::Failed))
      showHtml();  // in place of the engine's error page, as WebKit lets this signal do
    else if (!refusedHere)
      follow(endpoint_.destination(uri, false, asked(uri)), uri);
    return TRUE;
  }

  // Nothing is written without the user: a download goes on only when it
  // fetches from the page's origin (a blob of it included) while a run
  // serves it, and then only to where the user says in a save dialog. A
  // frame of another site, a data: address, another window's: cancelled.
  void downloadStarted(WebKitDownload* d) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
    if (!alive_ || webkit_download_get_web_view(d) != view_ || !endpoint_.mayDownload(uri ? uri : "")) {
      webkit_download_cancel(d);
      return;
    }
    g_signal_connect(d, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer self) -> gboolean {
                       guarded([&] { static_cast<GtkWebView*>(self)->askWhere(d, suggested); });
                       return TRUE;  // the download waits for its destination
                     }),
                     this);
  }

  void askWhere(WebKitDownload* d, const char* suggested) {
    const std::string title(kSaveDownloadTitle), accept(kSaveDownloadAccept), cancel(kPickFolderCancel);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), alive_ ? GTK_WINDOW(window_) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, accept.c_str(),
        cancel.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
      gtk_file_chooser_set_current_folder(fc, downloads);
    // Only the name's last part: a suggestion cannot pick the folder.
    gchar* name = g_path_get_basename(suggested && *suggested ? suggested : "download");
    gtk_file_chooser_set_current_name(fc, name);
    g_free(name);
    g_object_ref(d);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* c, gint response, gpointer p) {
                       auto* d = static_cast<WebKitDownload*>(p);
                       gchar* path = response == GTK_RESPONSE_ACCEPT
                                         ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(c))
                                         : nullptr;
                       if (path) {
                         webkit_download_set_allow_overwrite(d, TRUE);  // the dialog asked the user
                         webkit_download_set_destination(d, path);
                         g_free(path);
                       } else {
                         webkit_download_cancel(d);
                       }
                       g_object_unref(d);
                       g_object_unref(c);
                     }),
                     d);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // window.open, a link with a target: never a window of its own.
  void newWindow(WebKitNavigationAction* a) {
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    follow(endpoint_.destination(uri, true, webkit_navigation_action_is_user_gesture(a)), uri);
  }

  // An address for the desktop's browser goes there from the queue (the
  // engine's callback returns first).
  void follow(PageEndpoint::Goes goes, const std::string& uri) {
    if (goes != PageEndpoint::Goes::Browser || !openExternal_) return;
    dispatch([open = openExternal_, uri] { open(uri); });
  }

  void contentProcessEnded(WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // asked for, not a crash
    endpoint_.processEnded(PageProcess::Content, pageProcessEnded_, [this](bool again) {
      if (again) reloadPage();
    });
  }

  // Loads what the window showed again: the loading page, or the current
  // address (the engine starts a new content process for it) while a run
  // serves it; with none, the loading page until the next navigation.
  void reloadPage() {
    if (showingHtml_ || !endpoint_.serving())
      showHtml();
    else if (alive_)
      webkit_web_view_reload(view_);
  }

  // The loading page, until the next navigation.
  void showHtml() {
    showingHtml_ = true;
    if (alive_) webkit_web_view_load_html(view_, html_.c_str(), "about:blank");
  }

  void scheduleDrain() { g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWebView::drain, this, nullptr); }

  static gboolean drain(gpointer p) {
    auto* self = static_cast<GtkWebView*>(p);
    // A drain from inside a queued function's dialog runs nothing; the
    // outer one asks for another turn for what came meanwhile.
    if (self->queue_.drain() && !self->queue_.empty()) self->scheduleDrain();
    return G_SOURCE_REMOVE;
  }

  void addScript(const std::string& source) {
    // The top frame only: scripts evaluated by the shell reach it alone.
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                 nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
  }

  // [origin, text] from the shell's world of the top-level document.
  void received(WebKitJavascriptResult* r) {
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_array(v)) return;
    auto item = [v](unsigned i) {
      JSCValue* e = jsc_value_object_get_property_at_index(v, i);
      std::string s;
      if (jsc_value_is_string(e)) {
        char* text = jsc_value_to_string(e);
        if (text) s = text;
        g_free(text);
      }
      g_object_unref(e);
      return s;
    };
    const std::string origin = item(0);
    const std::string text = item(1);
    auto echo = [this, text] {
      evaluate("window.chrome.webview.dispatchEvent(new MessageEvent('message',{data:" + jsonString(text) +
               "}))");
    };
    endpoint_.received(text, origin, std::move(echo));
  }

  void closeNow() {
    if (alive_) {
      alive_ = false;
      gtk_widget_destroy(window_);
    }
    terminate();
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  DispatchQueue queue_;
  PageEndpoint endpoint_;
  std::function<void(const std::string&)> openExternal_;
  std::function<bool(PageProcess)> pageProcessEnded_;
  const std::string secret_;
  std::function<void(const std::string&)> cookieRefused_;
  GCancellable* cookies_ = g_cancellable_new();  // cancels what the store still owes
  uint64_t navigations_ = 0;
  std::deque<std::pair<std::string, bool>> gestures_;  // see remember()
  bool profileReady_ = false;             // stray service workers are gone
  uint64_t inputs_ = 0;                   // the user's presses in the web view
  gint64 inputAt_ = 0;                    // when the last one came
  std::optional<std::string> waiting_;    // the last navigation before that  // counts navigate() calls; only the last one loads
  std::string html_;         // the last page loaded as HTML
  bool showingHtml_ = false;  // that page, rather than an address, is what the window shows
  bool loadFailed_ = false;   // the main frame's load under way has failed
  bool debug_ = false;
  bool alive_ = true;
  bool running_ = false;
};

}  // namespace

Result<std::unique_ptr<WebView>, WebViewError> createWebView(const WindowOptions& options) {
  if (!gtkReady()) return WebViewError{WebViewError::EngineMissing, "no display"};
  auto w = std::make_unique<GtkWebView>(options);
  w->create(options);
  return std::unique_ptr<WebView>(std::move(w));
}

}  // namespace sorvek::os
