// The web-view window on GTK 3 + WebKitGTK. Every call here runs on the GTK
// thread (the window thread) except dispatch().
#include "os/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "base/page_codec.h"
#include "base/pathjoin.h"
#include "linux/gtk_thread.h"
#include "linux/icon.h"
#include "os/dispatch_queue.h"
#include "os/page_endpoint.h"

namespace sorvek::os {
namespace {

// Gives Linux pages the same web-message channel WebView2 pages have: an
// EventTarget whose postMessage reaches the shell, and on which the shell's
// echoes arrive as "message" events.
constexpr const char* kChannelScript =
    "(function(){if(window.chrome&&window.chrome.webview)return;"
    "var t=new EventTarget();"
    "t.postMessage=function(s){window.webkit.messageHandlers.sorvek.postMessage(String(s));};"
    "window.chrome=window.chrome||{};window.chrome.webview=t;})();";

class GtkWebView final : public WebView {
 public:
  GtkWebView()
      : endpoint_({[this](std::function<void()> fn) { dispatch(std::move(fn)); },
                   [this](const std::string& script) { evaluate(script); }}) {}

  void create(const WindowOptions& o) {
    debug_ = o.debug;
    makeWindow(o);
    WebKitWebContext* context = makeContext(o.dataPath);
    makeContentManager();
    makeView(context);
    g_object_unref(context);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    if (o.autoFocus)
      g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer view) {
                         if (gtk_window_is_active(GTK_WINDOW(w))) gtk_widget_grab_focus(GTK_WIDGET(view));
                       }),
                       view_);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  ~GtkWebView() override {
    if (window_) {
      if (alive_) gtk_widget_destroy(window_);
      g_object_unref(window_);
    }
  }

  void dispatch(std::function<void()> fn) override {
    // One drain per batch keeps the order: everything queued runs in order.
    if (queue_.push(std::move(fn)))
      g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkWebView::drain, this, nullptr);
  }

  void navigate(const std::string& url) override {
    if (alive_) webkit_web_view_load_uri(view_, url.c_str());
  }
  void evaluate(const std::string& script) override {
    if (alive_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  void terminate() override {
    if (running_) {
      running_ = false;
      gtk_main_quit();
    }
  }
  void* windowHandle() override { return window_; }
  void setSize(unsigned width, unsigned height, SizeHint hint) override {
    GdkGeometry g{};
    switch (hint) {
      case SizeHint::Min:
        g.min_width = int(width);
        g.min_height = int(height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
        break;
      case SizeHint::Max:
        g.max_width = int(width);
        g.max_height = int(height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MAX_SIZE);
        break;
      case SizeHint::Fixed:
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        gtk_window_resize(GTK_WINDOW(window_), int(width), int(height));
        break;
      case SizeHint::None:
        gtk_window_resize(GTK_WINDOW(window_), int(width), int(height));
        break;
    }
  }
  void setHtml(const std::string& html) override {
    if (alive_) webkit_web_view_load_html(view_, html.c_str(), "about:blank");
  }
  void bind(const std::string& name, std::function<std::string()> fn) override {
    endpoint_.bind(name, std::move(fn));
    addScript(bindingStub(name));
  }
  void run() override {
    if (!alive_) return;
    // A logout, a terminal's Ctrl+C or a plain kill end the loop like a
    // close, so that the orderly stop still follows.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
        static_cast<GtkWebView*>(self)->closeNow();
        return G_SOURCE_CONTINUE;
      }, this);
    running_ = true;
    gtk_main();
    running_ = false;
  }
  void destroy() override { closeNow(); }
  void present() override {
    if (!alive_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

 private:
  // The top-level window: title, class, size, position, icon, close button.
  void makeWindow(const WindowOptions& o) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(window_), o.className.c_str(), o.className.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_default_size(GTK_WINDOW(window_), o.width ? int(o.width) : 640,
                                o.height ? int(o.height) : 480);
    if (o.centre) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (GList* icons = iconList(o.iconImages)) {
      gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
      g_list_free_full(icons, g_object_unref);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                       // Closing ends the loop at once, without asking.
                       static_cast<GtkWebView*>(self)->closeNow();
                       return TRUE;
                     }),
                     this);
  }

  // The web engine's context: profile, storage, cookies and cache live under
  // the data path.
  static WebKitWebContext* makeContext(const std::string& dataPath) {
    const std::string cache = joinPath(Flavor::Linux, {dataPath, "cache"});
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataPath.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    const std::string cookies = joinPath(Flavor::Linux, {dataPath, "cookies.sqlite"});
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(data);
    return context;
  }

  // The scripts of every document and the page's message channel.
  void makeContentManager() {
    content_ = webkit_user_content_manager_new();
    addScript(kChannelScript);
    addScript(std::string(kInvokeShim));
    g_signal_connect(content_, "script-message-received::sorvek",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                       JSCValue* v = webkit_javascript_result_get_js_value(r);
                       char* text = jsc_value_to_string(v);
                       static_cast<GtkWebView*>(self)->received(text ? text : "");
                       g_free(text);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content_, "sorvek");
  }

  // The web view with its settings: developer tools and the context menu
  // only when debugging, the loading page's dark behind every page.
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
    GdkRGBA dark{0x0B / 255.0, 0x0A / 255.0, 0x0C / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &dark);
  }

  static gboolean drain(gpointer p) {
    static_cast<GtkWebView*>(p)->queue_.drain();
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

  // A folder dialog may run its own loop inside the call, and this handler
  // may be entered again meanwhile.
  void received(const std::string& text) {
    endpoint_.received(text, [&] {
      evaluate("window.chrome.webview.dispatchEvent(new MessageEvent('message',{data:" + jsonString(text) +
               "}))");
    });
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
  bool debug_ = false;
  bool alive_ = true;
  bool running_ = false;
};

}  // namespace

Result<std::unique_ptr<WebView>, WebViewError> createWebView(const WindowOptions& options) {
  if (!gtkReady()) return WebViewError{WebViewError::EngineMissing, "no display"};
  auto w = std::make_unique<GtkWebView>();
  w->create(options);
  return std::unique_ptr<WebView>(std::move(w));
}

}  // namespace sorvek::os
