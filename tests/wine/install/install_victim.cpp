// A process for the installer to end: it waits, and leaves with 3 if nobody
// ends it first.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Sleep(300000);
    return 3;
}
