// The WebView2 declarations against the published ABI: each method the host
// calls (and the last one of each interface) sits in the vtable slot the
// runtime uses, and each interface carries its published identifier.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "win/webview2_abi.h"

using namespace sorvek::wv2;

namespace {

// g++ (Itanium C++ ABI) represents a pointer to a virtual member function as
// 1 + the byte offset of its vtable entry, followed by a this-adjustment.
template <class M>
long slotOf(M method) {
  // Mirrors the two words of a member pointer under that ABI, so that they can be read as plain
  // numbers. The field order matters: ptr holds the tagged offset, adj the number of bytes added
  // to the object's address before the call.
  struct Representation {
    uintptr_t ptr;
    ptrdiff_t adj;
  } r;
  // Stops the build under an ABI whose member pointers have another size, where the copy below
  // would read the wrong bytes. Equal size alone does not prove the layout; the IUnknown rows of
  // the first test check the reading itself.
  static_assert(sizeof method == sizeof r);
  // A byte copy, because a member pointer cannot be cast to an integer or a struct.
  std::memcpy(&r, &method, sizeof r);
  // An even ptr is the address of an ordinary function, and a nonzero adj means the method is
  // reached through a base that does not start the object. The -1 equals no slot number, so such a
  // method turns up as a failed row with its name.
  if ((r.ptr & 1) == 0 || r.adj != 0) return -1;  // not a virtual of the interface itself
  // Takes off the tag bit and divides by the size of an entry. With 8-byte pointers the fourth
  // entry lies at offset 24, so ptr is 25 and (25 - 1) / 8 gives slot 3.
  return long((r.ptr - 1) / sizeof(void*));
}

// One row of the slot table: what the declaration gives beside what the runtime expects.
struct Slot {
  const char* method;
  // Counted from 0 with IUnknown's three methods included, so the first method an interface adds
  // to IUnknown is slot 3.
  long expected;  // from the published IDL
  // Worked out by slotOf from the declaration in the header; -1 when it is not a plain virtual
  // method.
  long actual;
};

// Builds the row's name from the same tokens that select the method, so the two cannot drift
// apart: SLOT(IUnknown, AddRef, 1) is named "IUnknown::AddRef". &I::m must name a single function;
// QueryInterface is therefore written out below with a static_cast that picks one signature.
#define SLOT(I, m, n) Slot{#I "::" #m, n, slotOf(&I::m)}

}  // namespace

// A COM call is compiled into a jump through a numbered vtable entry. A declaration that is
// missing or out of place still compiles and links, but the call then lands in a different
// function of the runtime, with arguments meant for another. Only the declarations are examined
// here: no object is created and no runtime has to be installed.
TEST(WebView2Abi, MethodsSitInThePublishedSlots) {
  // Rows are independent, so their order is free. A late method also vouches for the number of
  // declarations before it: with one left out above Close, Close would come out as 23 instead of
  // 24. An interface that extends another continues its count: ICoreWebView2 ends at 60 and
  // ICoreWebView2_2 begins at 61, then 67 is followed by 68 and 72 by 73. A method the host newly
  // calls needs its own row, with the number taken from the IDL and not from the header under
  // test.
  const Slot slots[] = {
      // The method of reading slots, on IUnknown's own.
      Slot{"IUnknown::QueryInterface", 0,
           slotOf(static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(&IUnknown::QueryInterface))},
      SLOT(IUnknown, AddRef, 1),
      SLOT(IUnknown, Release, 2),

      SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
      SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7),

      SLOT(ICoreWebView2Controller, put_IsVisible, 4),
      SLOT(ICoreWebView2Controller, put_Bounds, 6),
      SLOT(ICoreWebView2Controller, MoveFocus, 12),
      SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
      SLOT(ICoreWebView2Controller, Close, 24),
      SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),

      SLOT(ICoreWebView2, get_Settings, 3),
      SLOT(ICoreWebView2, Navigate, 5),
      SLOT(ICoreWebView2, add_NavigationStarting, 7),
      SLOT(ICoreWebView2, add_NavigationCompleted, 15),
      SLOT(ICoreWebView2, add_ProcessFailed, 25),
      SLOT(ICoreWebView2, Reload, 31),
      SLOT(ICoreWebView2, add_NewWindowRequested, 44),
      SLOT(ICoreWebView2, NavigateToString, 6),
      SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
      SLOT(ICoreWebView2, ExecuteScript, 29),
      SLOT(ICoreWebView2, PostWebMessageAsString, 33),
      SLOT(ICoreWebView2, add_WebMessageReceived, 34),
      SLOT(ICoreWebView2, remove_WindowCloseRequested, 60),

      // Its successor goes on where it ends, its own slots included.
      SLOT(ICoreWebView2_2, Navigate, 5),
      SLOT(ICoreWebView2_2, add_WebResourceResponseReceived, 61),
      SLOT(ICoreWebView2_2, get_CookieManager, 66),
      SLOT(ICoreWebView2_2, get_Environment, 67),
      SLOT(ICoreWebView2_3, TrySuspend, 68),
      SLOT(ICoreWebView2_3, ClearVirtualHostNameToFolderMapping, 72),
      SLOT(ICoreWebView2_4, get_CookieManager, 66),
      SLOT(ICoreWebView2_4, add_FrameCreated, 73),
      SLOT(ICoreWebView2_4, add_DownloadStarting, 75),
      SLOT(ICoreWebView2_4, remove_DownloadStarting, 76),
      SLOT(ICoreWebView2DownloadStartingEventArgs, get_DownloadOperation, 3),
      SLOT(ICoreWebView2DownloadStartingEventArgs, put_Cancel, 5),
      SLOT(ICoreWebView2DownloadStartingEventArgs, get_ResultFilePath, 6),
      SLOT(ICoreWebView2DownloadStartingEventArgs, put_ResultFilePath, 7),
      SLOT(ICoreWebView2DownloadStartingEventArgs, put_Handled, 9),
      SLOT(ICoreWebView2DownloadStartingEventArgs, GetDeferral, 10),
      SLOT(ICoreWebView2DownloadOperation, get_Uri, 9),
      SLOT(ICoreWebView2DownloadOperation, get_CanResume, 21),
      SLOT(ICoreWebView2Deferral, Complete, 3),
      SLOT(ICoreWebView2DownloadStartingEventHandler, Invoke, 3),

      SLOT(ICoreWebView2CookieManager, CreateCookie, 3),
      SLOT(ICoreWebView2CookieManager, GetCookies, 5),
      SLOT(ICoreWebView2CookieManager, AddOrUpdateCookie, 6),
      SLOT(ICoreWebView2CookieManager, DeleteAllCookies, 10),
      SLOT(ICoreWebView2Cookie, get_Name, 3),
      SLOT(ICoreWebView2Cookie, get_Value, 4),
      SLOT(ICoreWebView2Cookie, get_Domain, 6),
      SLOT(ICoreWebView2Cookie, get_Path, 7),
      SLOT(ICoreWebView2Cookie, get_Expires, 8),
      SLOT(ICoreWebView2Cookie, put_IsHttpOnly, 11),
      SLOT(ICoreWebView2Cookie, put_SameSite, 13),
      SLOT(ICoreWebView2Cookie, put_IsSecure, 15),
      SLOT(ICoreWebView2Cookie, get_IsSession, 16),
      SLOT(ICoreWebView2CookieList, get_Count, 3),
      SLOT(ICoreWebView2CookieList, GetValueAtIndex, 4),

      SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
      SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
      SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),

      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),

      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4),
      SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9),
      // Here put_ comes before get_.
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow, 4),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures, 10),
      SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3),
      SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3),
      SLOT(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId, 5),

      SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2GetCookiesCompletedHandler, Invoke, 3),
  };
  // EXPECT rather than ASSERT, so one run lists all the wrong rows. When the rows of an interface
  // are off by the same amount from some method on, the fault lies between that method and the
  // last correct row before it.
  for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.method;
}

// COM objects are asked for an interface by its GUID alone. A wrong digit compiles like a slot
// mistake does, and shows only at run time, when QueryInterface does not recognise the identifier.
TEST(WebView2Abi, InterfacesCarryThePublishedIdentifiers) {
  // One interface: a short name for failure messages, the identifier as published text, and the
  // value the header declares.
  struct Id {
    const char* name;
    // In the braced form that IIDFromString parses; the case of the hex digits does not matter.
    const wchar_t* published;
    GUID declared;
  };
  // The texts are written out here and not derived from the header, since a comparison of the
  // header with itself would prove nothing.
  const Id ids[] = {
      {"Environment", L"{B96D755E-0319-4E92-A296-23436F46A1FC}", ICoreWebView2Environment::iid},
      {"Controller", L"{4D00C0D1-9434-4EB6-8078-8697A560334F}", ICoreWebView2Controller::iid},
      {"CoreWebView2", L"{76ECEACB-0462-4D94-AC83-423A6793775E}", ICoreWebView2::iid},
      {"Settings", L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}", ICoreWebView2Settings::iid},
      {"WebMessageReceivedEventArgs", L"{0F99A40C-E962-4207-9E92-E3D542EFF849}",
       ICoreWebView2WebMessageReceivedEventArgs::iid},
      {"EnvironmentCompletedHandler", L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}",
       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid},
      {"ControllerCompletedHandler", L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}",
       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::iid},
      {"WebMessageReceivedEventHandler", L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}",
       ICoreWebView2WebMessageReceivedEventHandler::iid},
      {"AddScriptCompletedHandler", L"{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}",
       ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::iid},
      {"ExecuteScriptCompletedHandler", L"{49511172-CC67-4BCA-9923-137112F4C4CC}",
       ICoreWebView2ExecuteScriptCompletedHandler::iid},
      {"NavigationStartingEventHandler", L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}",
       ICoreWebView2NavigationStartingEventHandler::iid},
      {"NavigationStartingEventArgs", L"{5B495469-E119-438A-9B18-7604F25F2E49}",
       ICoreWebView2NavigationStartingEventArgs::iid},
      {"NewWindowRequestedEventHandler", L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}",
       ICoreWebView2NewWindowRequestedEventHandler::iid},
      {"NewWindowRequestedEventArgs", L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}",
       ICoreWebView2NewWindowRequestedEventArgs::iid},
      {"ProcessFailedEventHandler", L"{79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}",
       ICoreWebView2ProcessFailedEventHandler::iid},
      {"ProcessFailedEventArgs", L"{8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}", ICoreWebView2ProcessFailedEventArgs::iid},
      {"NavigationCompletedEventHandler", L"{D33A35BF-1C49-4F98-93AB-006E0533FE1C}",
       ICoreWebView2NavigationCompletedEventHandler::iid},
      {"NavigationCompletedEventArgs", L"{30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}",
       ICoreWebView2NavigationCompletedEventArgs::iid},
      {"CoreWebView2_2", L"{9E8F0CF8-E670-4B5E-B2BC-73E061E3184C}", ICoreWebView2_2::iid},
      {"CoreWebView2_3", L"{A0D6DF20-3B92-416D-AA0C-437A9C727857}", ICoreWebView2_3::iid},
      {"CoreWebView2_4", L"{20D02D59-6DF2-42DC-BD06-F98A694B1302}", ICoreWebView2_4::iid},
      {"DownloadStartingEventHandler", L"{EFEDC989-C396-41CA-83F7-07F845A55724}",
       ICoreWebView2DownloadStartingEventHandler::iid},
      {"DownloadStartingEventArgs", L"{E99BBE21-43E9-4544-A732-282764EAFA60}",
       ICoreWebView2DownloadStartingEventArgs::iid},
      {"DownloadOperation", L"{3D6B6CF2-AFE1-44C7-A995-C65117714336}", ICoreWebView2DownloadOperation::iid},
      {"Deferral", L"{C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0}", ICoreWebView2Deferral::iid},
      {"CookieManager", L"{177CD9E7-B6F5-451A-94A0-5D7A3A4C4141}", ICoreWebView2CookieManager::iid},
      {"Cookie", L"{AD26D6BE-1486-43E6-BF87-A2034006CA21}", ICoreWebView2Cookie::iid},
      {"CookieList", L"{F7F6F714-5D2A-43C6-9503-346ECE02D186}", ICoreWebView2CookieList::iid},
      {"GetCookiesCompletedHandler", L"{5A4F5069-5C15-47C3-8646-F4DE1C116670}",
       ICoreWebView2GetCookiesCompletedHandler::iid},
  };
  for (const Id& id : ids) {
    GUID parsed{};
    // ASSERT, because after a failed parse there is no valid GUID to compare. A mistyped text in
    // the table is thus reported as such and not as a wrong declaration.
    ASSERT_EQ(IIDFromString(id.published, &parsed), S_OK) << id.name;
    EXPECT_TRUE(IsEqualGUID(parsed, id.declared)) << id.name;
  }
}

// These types cross the binary boundary by value or through out pointers. With another size, the
// runtime and the host would disagree on how many bytes to read or write, for example when
// get_ProcessFailedKind stores its result in the caller's variable.
TEST(WebView2Abi, EnumsAndRectangleAreAsPassed) {
  // 32-bit enums, and a RECT handed over by value as one 16-byte struct.
  EXPECT_EQ(sizeof(COREWEBVIEW2_MOVE_FOCUS_REASON), 4u);
  // Numbers, not names, reach the runtime, so the values are checked as well as the sizes.
  EXPECT_EQ(int(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), 0);
  // Four 32-bit LONGs, as put_Bounds takes them.
  EXPECT_EQ(sizeof(RECT), 16u);
  EXPECT_EQ(sizeof(COREWEBVIEW2_PROCESS_FAILED_KIND), 4u);
  EXPECT_EQ(int(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), 0);
  EXPECT_EQ(int(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED), 1);
  // A value further down the list also reveals an enumerator left out before it, if the list is
  // numbered implicitly: this one would then be 8.
  EXPECT_EQ(int(COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED), 9);
  EXPECT_EQ(sizeof(COREWEBVIEW2_WEB_ERROR_STATUS), 4u);
  EXPECT_EQ(int(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT), 12);
  EXPECT_EQ(int(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED), 14);
  // One 64-bit integer: the add_ methods fill it in and the matching remove_ methods take it back
  // by value.
  EXPECT_EQ(sizeof(EventRegistrationToken), 8u);
  EXPECT_EQ(sizeof(COREWEBVIEW2_COOKIE_SAME_SITE_KIND), 4u);
  // The host and the runtime exchange these as bare integers, put_SameSite among them; with two
  // swapped, a cookie would silently get another policy.
  EXPECT_EQ(int(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE), 0);
  EXPECT_EQ(int(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX), 1);
  EXPECT_EQ(int(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT), 2);
}
