/* A GUI program that imports user32: the import check must reject it. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) {
  (void)a, (void)b, (void)c, (void)d;
  return MessageBeep(0) ? 0 : 1;
}
