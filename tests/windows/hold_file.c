/* Another program that holds a file open, as editors, backups and virus scanners do:
     hold_file FILE SHARE SECONDS
   opens FILE for reading and writing with SHARE ("none", "r", "rw" or "rwd": the access it
   lets others have), prints "held" and keeps it open for SECONDS. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL || argc != 4) {
    fprintf(stderr, "usage: hold_file FILE none|r|rw|rwd SECONDS\n");
    return 2;
  }
  DWORD share = 0;
  if (wcschr(argv[2], L'r') != NULL) share |= FILE_SHARE_READ;
  if (wcschr(argv[2], L'w') != NULL) share |= FILE_SHARE_WRITE;
  if (wcschr(argv[2], L'd') != NULL) share |= FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "hold_file: cannot open (error %lu)\n", GetLastError());
    return 3;
  }
  printf("held\n");
  fflush(stdout);
  Sleep((DWORD)_wtoi(argv[3]) * 1000);
  CloseHandle(file);
  return 0;
}
