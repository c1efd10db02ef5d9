// The WebView2 interfaces the Windows host talks to, declared here from the
// published ABI: each interface derives from IUnknown and lists its methods
// in vtable order (slot 3 onwards), whether the host calls them or not, so
// that every slot sits where the runtime puts it. No virtual destructors and
// no overloads: either would shift the slots g++ lays out.
#pragma once
#include <windows.h>
#include <objidl.h>
#include <oaidl.h>
#include <unknwn.h>

#include <eventtoken.h>

#include <cstdint>

namespace sorvek::wv2 {

// An interface identifier as the registry spells it, written out field by field.
constexpr GUID makeIid(unsigned long d1, unsigned short d2, unsigned short d3, unsigned char b0,
                       unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4,
                       unsigned char b5, unsigned char b6, unsigned char b7) {
  // The last eight arguments fill Data4 byte by byte, while d1 to d3 are stored as native
  // integers. For ICoreWebView2, registry form 76ECEACB-0462-4D94-AC83-423A6793775E, the fourth
  // group AC83 becomes b0 = 0xAC and b1 = 0x83, and the last group fills b2 to b7. A wrong digit
  // still compiles and shows up later as E_NOINTERFACE.
  return GUID{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
}

// Tells the web view why it receives focus through MoveFocus: set by code, or reached by tabbing
// forwards or backwards, in which case the page picks its first or last focusable element.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int32_t {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// Which process ProcessFailed reports; only the browser's end leaves the
// controller unusable.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int32_t {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  // The page is gone but the web view still works, so Reload or a new navigation can bring it
  // back.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  // The process is still running here, so this may be reported again while it hangs, and the page
  // may yet recover.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  // Affects frames hosted in a separate render process; the main document stays alive.
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// How a navigation ended when it failed. A 32-bit enum; runtimes may send
// values not listed here. Only a cancel says nothing about the address.
enum COREWEBVIEW2_WEB_ERROR_STATUS : int32_t {
  // The numbers are fixed by the ABI and have gaps here. Because the enum has a fixed underlying
  // type, it can hold an unlisted value such as 5 without undefined behaviour, but a switch over
  // it needs a default branch.
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
  COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
  // Arrives with get_IsSuccess FALSE, for example when Stop or a newer navigation ends this one,
  // so it should not be shown as a failed address.
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
};

// Which requests carry a cookie: SameSite NONE needs a Secure cookie.
enum COREWEBVIEW2_COOKIE_SAME_SITE_KIND : int32_t {
  // The values run from loosest to strictest: NONE also goes with cross-site requests, LAX with
  // same-site ones and top-level navigations, STRICT with same-site requests alone.
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE = 0,
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX = 1,
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT = 2,
};

// Where a folder mapped to a host name may be reached from (slots the host
// never calls).
enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND : int32_t {
  // DENY blocks other origins even from plain subresources such as images, while DENY_CORS blocks
  // just the requests subject to CORS checks.
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY = 0,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW = 1,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS = 2,
};

// A download's state and why it stopped; a cancel ends it interrupted with
// USER_CANCELED.
enum COREWEBVIEW2_DOWNLOAD_STATE : int32_t {
  COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0,
  // Covers a cancel as well as a real failure, so the state alone does not tell them apart;
  // get_InterruptReason does.
  COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1,
  COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2,
};
// Read together with the state: state 1 with reason 26 is a cancel, state 1 with another number is
// a failure. The runtime has more reasons than the two named here, and they arrive as plain
// numbers.
enum COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON : int32_t {
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE = 0,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED = 26,
};

// Types that only appear in slots the host never calls: pointers to them
// need no definition.
struct ICoreWebView2;
// Several of these names get their full definition further down and are declared early because the
// interfaces refer to one another: the controller hands out an ICoreWebView2 that is defined after
// it. Those left incomplete can be passed as pointers, but not called or released, since the
// compiler does not know that they derive from IUnknown.
struct ICoreWebView2Controller;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2Deferral;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2DOMContentLoadedEventHandler;
struct ICoreWebView2TrySuspendCompletedHandler;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2BytesReceivedChangedEventHandler;
struct ICoreWebView2EstimatedEndTimeChangedEventHandler;
struct ICoreWebView2StateChangedEventHandler;

// First object of the chain: the environment creates a controller, the controller hands out the
// web view, and the web view hands out its settings. IUnknown fills slots 0 to 2, so
// CreateCoreWebView2Controller is slot 3 and remove_NewBrowserVersionAvailable slot 7.
struct ICoreWebView2Environment : IUnknown {
  // A static member takes no room in the object and no vtable slot, so it can sit in the interface
  // without disturbing the layout. It is the value to pass to, or compare in, QueryInterface.
  static constexpr GUID iid =
      makeIid(0xB96D755E, 0x0319, 0x4E92, 0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC);
  // Asynchronous: a success code just means that creation has started. The controller comes later
  // through the handler on the calling thread, which has to keep pumping messages for that to
  // happen.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) = 0;
  // The runtime allocates the string; the caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;
  // As with the other add_ methods, the token written here is what the matching remove_ method
  // needs to take the handler off again.
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// Implemented by the host and called by the runtime, so its QueryInterface has to answer this iid
// as well as IUnknown's. To keep the environment after Invoke returns, the handler must AddRef it.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0x4E8A3389, 0xC9D8, 0x4BD2, 0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D);
  // result is borrowed, and may be null on failure.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;
};

// Ends the asynchronous CreateCoreWebView2Controller. The error code has to be checked before
// result is used, and a controller that is to outlive the call needs an AddRef, since otherwise
// the web view goes away with the last reference.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0x6C4819F3, 0xC9B7, 0x4260, 0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C);
  // result is borrowed, and null on failure.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;
};

// Ties the web view to its parent window: place, visibility, focus and lifetime. The methods fill
// slots 3 to 25, with Close at 24. Leaving out the unused add_ and remove_ZoomFactorChanged pair
// would move Close to 22, where the runtime has put_ParentWindow.
struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID iid =
      makeIid(0x4D00C0D1, 0x9434, 0x4EB6, 0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F);
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
  // Does not follow the parent window by itself: a host that minimises or hides its window passes
  // FALSE here so that the page can stop rendering. TrySuspend also needs the view to be hidden
  // first.
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is in the parent's client coordinates, and right and bottom are edges, not
  // sizes: a view at x = 100 that is 300 wide has right = 400. The host has to set it again
  // whenever the parent changes size.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;  // by value
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                          EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  // Applies both values in one step, so the page is not laid out once for the new bounds and again
  // for the new zoom.
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  // Raised when the user tabs past the last or first element of the page, so that the host can
  // move focus to its own controls.
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                 EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  // Key presses inside the web view go to the browser's own window rather than to the host's
  // message loop, so this event is how the host sees its shortcuts while the page has focus.
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;
  // Needed when the top-level window moves without the bounds changing; without it, popups and
  // accessibility data keep using the old screen position.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the web view down and stops its events. Calling it explicitly matters because handlers
  // that hold references back to the host's objects can form a cycle, and then the last Release
  // would not come.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The pointer handed out carries its own reference, which the caller releases.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

// Nine getter and setter pairs in slots 3 to 20, each getter on an odd slot and its setter on the
// next. Values are BOOL, four bytes wide, so a getter given the address of a one-byte bool would
// write past it. Changes take effect with the next navigation, so they belong before the first
// Navigate.
struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID iid =
      makeIid(0xE562E4F0, 0xD7FA, 0x43AC, 0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00);
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  // FALSE stops the page's own scripts; scripts run through ExecuteScript still work.
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  // This switches the message channel in both directions: with FALSE, WebMessageReceived is not
  // raised and the PostWebMessage calls fail.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  // With FALSE, alert, confirm and prompt show no default dialog and the ScriptDialogOpening event
  // is raised in its place.
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  // Governs the user's ways in, the shortcut keys and the context menu entry.
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  // Concerns zooming by the user with keys or the wheel; put_ZoomFactor on the controller works
  // either way.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  // With FALSE a failed navigation leaves a blank page, so the host has to show something itself,
  // based on NavigationCompleted.
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// Describes one message posted by a page. get_Source names the document that posted it, which lets
// a host accept messages from expected addresses and drop the rest.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID iid =
      makeIid(0x0F99A40C, 0xE962, 0x4207, 0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49);
  // The strings given out are the caller's, freed with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  // Works for a message of any type, so a posted string comes back with JSON quotes around it:
  // posting abc gives "abc", five characters.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;
  // Succeeds when the page posted a string, and then gives it without quotes. For an object such
  // as {"x":1} it returns an error, so the HRESULT must be checked before the pointer is used.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0x57213F19, 0x00E6, 0x49FA, 0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Delivers the id that RemoveScriptToExecuteOnDocumentCreated takes. The string belongs to the
// runtime, so a host that wants to remove the script later has to copy it during Invoke.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0xB99369F3, 0x9B11, 0x47B5, 0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17);
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};

// The result is JSON text: a script ending in 1 + 2 gives 3, one ending in a string gives it in
// quotes, and undefined or a thrown exception gives null as text. The string is valid during the
// call.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0x49511172, 0xCC67, 0x4BCA, 0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC);
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;
};

// Lets the host look at an address before it loads and refuse it. A server redirect raises the
// event again with the same navigation id and get_IsRedirected TRUE, so a check on the address has
// to run each time and not just for the first one.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr GUID iid =
      makeIid(0x5B495469, 0xE119, 0x438A, 0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49);
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* isRedirected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** requestHeaders) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Has to be called before Invoke returns: these arguments offer no GetDeferral, so the decision
  // cannot be put off.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // The same number comes back in NavigationCompleted, which is how a start and its end are
  // paired.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;
};

// Also the handler of FrameNavigationStarting.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0x9ADBE429, 0xF36D, 0x432B, 0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3);
  // The arguments do not say whether the main document or a frame is navigating, so a host that
  // treats the two differently needs separate handler objects for the two events.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr GUID iid =
      makeIid(0x30D68B7D, 0x20D9, 0x4752, 0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1);
  // TRUE means that the document loaded; the error status has a meaning when this is FALSE.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) = 0;
  // Guards against late results: if navigation 5 is replaced by navigation 6, the completion of 5
  // still arrives, and a host that compares ids can ignore it.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;
};

// Also the handler of FrameNavigationCompleted.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0xD33A35BF, 0x1C49, 0x4F98, 0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// Here the published order puts each put_ before its get_.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  // With a pair swapped, a call meant as get_Handled would land on put_Handled in slot 6, and the
  // address of the caller's BOOL would be taken as the new value.
  static constexpr GUID iid =
      makeIid(0x34ACB11C, 0xFC37, 0x4418, 0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9);
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // Supplies the web view that becomes the new window, so that the opening page keeps its link to
  // it. It should not have been navigated before.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;
  // TRUE without a window set by put_NewWindow means that no window opens, which is how a host
  // blocks a popup or sends the address elsewhere. Left FALSE, the runtime opens a popup window of
  // its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
  // Taken inside Invoke when the host needs more time, for instance to create a web view
  // asynchronously; the request stays open until Complete.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0xD4C185FE, 0xC81C, 0x4989, 0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// Carries just the kind of failure, which decides between reloading the page and building a new
// controller.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID iid =
      makeIid(0x8155A9A4, 0x1474, 0x4A86, 0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA);
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0x79E0AEA4, 0x990B, 0x42D9, 0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// The page itself: navigation, scripts, messages and events. Its 58 methods fill slots 3 to 60,
// and the extended interfaces below continue from 61, so a method added, removed or moved here
// would shift those as well.
struct ICoreWebView2 : IUnknown {
  static constexpr GUID iid =
      makeIid(0x76ECEACB, 0x0462, 0x4D94, 0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E);
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Returning success means that the navigation was accepted, not that the page loaded; the
  // outcome comes through NavigationCompleted. The address needs its scheme, or the call fails.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  // Suits small pages: the text is limited to 2 MB, and the document does not get the origin of a
  // web site.
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;
  // Covers the main document; navigations inside frames are reported by
  // add_FrameNavigationStarting.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // The script runs in each document created afterwards, frames included, before the page's own
  // scripts. Registration is asynchronous, so the first Navigate has to wait for the handler if
  // that page must already have the script.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Runs in the current main document. Called while a navigation is under way, it may still hit
  // the old page, which is why start-up code belongs in AddScriptToExecuteOnDocumentCreated.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  // imageFormat is an enum in the published interface; a 32-bit integer is passed the same way, so
  // the slot stays compatible without declaring that type.
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int32_t imageFormat, IStream* imageStream,
                                                   ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // Takes JSON text, and the page receives the parsed value. Malformed JSON makes the call fail,
  // so strings have to be escaped before they are built into it.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
  // The page receives the text as a string, so no escaping is needed.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  // Web views that share a user data folder share one browser process, so two of them can report
  // the same id.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  // Ends navigation and pending loads, but does not stop scripts that are already running.
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  // VARIANT is the reason for including oaidl.h; the object it carries becomes callable from the
  // page's scripts.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* containsFullScreenElement) = 0;
  // Not raised by itself: requests are reported after a filter that matches them has been added
  // with AddWebResourceRequestedFilter.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int32_t resourceContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int32_t resourceContext) = 0;
  // Raised when a script calls window.close. The web view does not close its parent, so acting on
  // it is up to the host.
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// A cookie of the web view's store, or one made to go into it. Expires is in
// seconds since 1970; -1 (the only negative value) makes a session cookie.
struct ICoreWebView2Cookie : IUnknown {
  static constexpr GUID iid =
      makeIid(0xAD26D6BE, 0x1486, 0x43E6, 0xBF, 0x87, 0xA2, 0x03, 0x40, 0x06, 0xCA, 0x21);
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR value) = 0;
  // Name, domain and path have no setters because together they identify the cookie; changing one
  // of them means creating another cookie.
  virtual HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* domain) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Expires(double* expires) = 0;
  // Takes whole or fractional seconds: 86400 stands for midnight UTC on 2 January 1970, so a real
  // expiry is the current Unix time plus the lifetime.
  virtual HRESULT STDMETHODCALLTYPE put_Expires(double expires) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* isHttpOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL isHttpOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* sameSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* isSecure) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL isSecure) = 0;
  // Has no setter because it follows from the expiry: a cookie without an expiry date is a session
  // cookie.
  virtual HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* isSession) = 0;
};

// Valid indexes run from 0 to count - 1. The count is unsigned, so for an empty list count - 1
// would wrap to 4294967295; a loop has to test index < count. Each cookie handed out carries a
// reference for the caller to release.
struct ICoreWebView2CookieList : IUnknown {
  static constexpr GUID iid =
      makeIid(0xF7F6F714, 0x5D2A, 0x43C6, 0x95, 0x03, 0x34, 0x6E, 0xCE, 0x02, 0xD1, 0x86);
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2Cookie** cookie) = 0;
};

// Receives the answer to GetCookies. The result code comes first, before the list is touched, and
// a list kept after Invoke needs its own AddRef.
struct ICoreWebView2GetCookiesCompletedHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0x5A4F5069, 0x5C15, 0x47C3, 0x86, 0x46, 0xF4, 0xDE, 0x1C, 0x11, 0x66, 0x70);
  // cookieList is borrowed.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2CookieList* cookieList) = 0;
};

// The profile's cookie store, shared by the web views of one data folder.
struct ICoreWebView2CookieManager : IUnknown {
  static constexpr GUID iid =
      makeIid(0x177CD9E7, 0xB6F5, 0x451A, 0x94, 0xA0, 0x5D, 0x7A, 0x3A, 0x4C, 0x41, 0x41);
  // A cookie object only; the store takes it with AddOrUpdateCookie.
  virtual HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                                 ICoreWebView2Cookie** cookie) = 0;
  // Gives an independent object, so it can be edited without touching the one it came from or the
  // store.
  virtual HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie* cookieParam, ICoreWebView2Cookie** cookie) = 0;
  // The cookies that go with requests to uri (all of them for an empty one).
  virtual HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) = 0;
  // Replaces a stored cookie with the same name, domain and path, and otherwise adds a new one.
  // Editing a cookie from a list changes nothing in the store until it is passed here.
  virtual HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie* cookie) = 0;
  // Matches by name and by the address the cookie would be sent to, whereas the next method
  // compares domain and path exactly.
  virtual HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR name, LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR name, LPCWSTR domain, LPCWSTR path) = 0;
  // Also signs out the other web views that use the same profile, since they share the store.
  virtual HRESULT STDMETHODCALLTYPE DeleteAllCookies() = 0;
};

// ICoreWebView2 and more, reached by QueryInterface on the web view; a
// runtime older than it answers E_NOINTERFACE.
struct ICoreWebView2_2 : ICoreWebView2 {
  // Hides the iid inherited from ICoreWebView2, so the name has to be qualified with the type
  // actually wanted. Its own methods take slots 61 to 67, right after the 58 inherited ones and
  // IUnknown's three.
  static constexpr GUID iid =
      makeIid(0x9E8F0CF8, 0xE670, 0x4B5E, 0xB2, 0xBC, 0x73, 0xE0, 0x61, 0xE3, 0x18, 0x4C);
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
      ICoreWebView2WebResourceResponseReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* handler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
  // The way to the cookie store, in slot 66. Without ICoreWebView2_2 there is no cookie manager,
  // so a failed QueryInterface has to be handled before this call.
  virtual HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** cookieManager) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;
};

// An event's decision put off: the event completes at Complete(), which
// the host calls later from its own turn (never a loop inside the event).
struct ICoreWebView2Deferral : IUnknown {
  static constexpr GUID iid =
      makeIid(0xC10E7F7B, 0xB585, 0x46F0, 0xA6, 0x23, 0x8B, 0xEF, 0xBF, 0x3E, 0x4E, 0xE0);
  // The event's arguments are read when this is called, so changes to them, such as put_Handled or
  // put_ResultFilePath, have to come first. If it is not called, the request stays pending.
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// One download. It names its own address and nothing of the frame or the
// document that started it. Strings are the caller's to free.
struct ICoreWebView2DownloadOperation : IUnknown {
  // Stays usable after the starting event has returned, provided the host holds a reference; that
  // is how it follows progress and the end of the download.
  static constexpr GUID iid =
      makeIid(0x3D6B6CF2, 0xAFE1, 0x44C7, 0xA9, 0x95, 0xC6, 0x51, 0x17, 0x71, 0x43, 0x36);
  virtual HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(
      ICoreWebView2EstimatedEndTimeChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken token) = 0;
  // The event brings no state with it, so the handler reads get_State and, when that says
  // interrupted, get_InterruptReason.
  virtual HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* contentDisposition) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* mimeType) = 0;
  // Signed because -1 means that the size is unknown, so progress needs a check first: 512 of 2048
  // bytes is 25 percent, but with a total of -1 there is no percentage to show.
  virtual HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* totalBytesToReceive) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* bytesReceived) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* estimatedEndTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* resultFilePath) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* downloadState) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* interruptReason) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  // Tells whether an interrupted download can go on with Resume or has to be started again.
  virtual HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* canResume) = 0;
};

// Here each getter comes before its setter.
struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
  static constexpr GUID iid =
      makeIid(0xE99BBE21, 0x43E9, 0x4544, 0xA7, 0x32, 0x28, 0x27, 0x64, 0xEA, 0xFA, 0x60);
  // Hands out a reference of its own. A host that wants to watch the download keeps it and adds
  // its handlers here, before the first changes can be missed.
  virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** downloadOperation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* resultFilePath) = 0;
  // Takes a full path including the file name, and has effect until the event completes.
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR resultFilePath) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  // TRUE hides the runtime's own download display but lets the download go on; stopping it takes
  // put_Cancel.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  // Lets the host ask the user for a place to save without blocking the event: take the deferral,
  // keep the arguments alive with AddRef, set the path later and then call Complete.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

// Registered through ICoreWebView2_4, while the sender is still typed as the base ICoreWebView2.
struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
  static constexpr GUID iid =
      makeIid(0xEFEDC989, 0xC396, 0x41CA, 0x83, 0xF7, 0x07, 0xF8, 0x45, 0xA5, 0x57, 0x24);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

// ICoreWebView2_2 and more; on the way to ICoreWebView2_4.
struct ICoreWebView2_3 : ICoreWebView2_2 {
  // Its five methods fill slots 68 to 72. They have to be declared even if unused, because
  // ICoreWebView2_4 starts at slot 73.
  static constexpr GUID iid =
      makeIid(0xA0D6DF20, 0x3B92, 0x416D, 0xAA, 0x0C, 0x43, 0x7A, 0x9C, 0x72, 0x78, 0x57);
  // Fails while the view is visible, so put_IsVisible(FALSE) on the controller comes first.
  virtual HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* isSuspended) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
      LPCWSTR hostName, LPCWSTR folderPath, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) = 0;
};

// The downloads' event (runtimes from 92 on); an older runtime answers
// E_NOINTERFACE.
struct ICoreWebView2_4 : ICoreWebView2_3 {
  // Slots 73 to 76, with add_DownloadStarting at 75. The pointer must come from QueryInterface
  // with this iid: casting an ICoreWebView2 from an older runtime would call past the end of its
  // vtable.
  static constexpr GUID iid =
      makeIid(0x20D02D59, 0x6DF2, 0x42DC, 0xBD, 0x06, 0xF9, 0x8A, 0x69, 0x4B, 0x13, 0x02);
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// The loader's entry point (WebView2Loader.dll, undecorated on x64).
using CreateEnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
// A narrow string because GetProcAddress takes export names that way. The function found under it
// has to be cast to CreateEnvironmentWithOptionsFn, whose four arguments differ from those of the
// internal entry point.
inline constexpr const char* kCreateEnvironmentWithOptions = "CreateCoreWebView2EnvironmentWithOptions";

// The installed runtime's own entry point, in its client DLL
// (EmbeddedBrowserWebView.dll), which the loader above calls in turn.
// runtimeType: 0 an installed runtime found through the registry, 1 a
// fixed-version folder. checkRunningInstance is a one-byte C++ bool.
using CreateEnvironmentInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
// Belongs with CreateEnvironmentInternalFn: five arguments, with a flag and a runtime type in
// place of the browser folder. Calling it through the loader's type would shift the arguments, so
// the data folder would be read from the wrong one.
inline constexpr const char* kCreateEnvironmentInternal = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace sorvek::wv2
