/* A DLL in the place of a runtime's client DLL whose entry point has another
   name, as a future runtime's might: the shell must not take it for a
   missing runtime. */
#include <windows.h>

__declspec(dllexport) HRESULT __stdcall CreateWebViewEnvironmentWithOptionsInternal2(void) { return E_NOTIMPL; }
