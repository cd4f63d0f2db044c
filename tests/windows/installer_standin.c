/* A stand-in for an installer that the wizard downloads and hands to the shell: started, it
   appends the path it was started from and its command line to the file that
   QUILMO_OPENED_LOG names, one line each, so that the test sees the shell ran it. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  wchar_t log[MAX_PATH];
  wchar_t self[MAX_PATH];
  if (GetEnvironmentVariableW(L"QUILMO_OPENED_LOG", log, MAX_PATH) == 0) return 2;
  if (GetModuleFileNameW(NULL, self, MAX_PATH) == 0) return 3;
  FILE* out = _wfopen(log, L"ab");
  if (out == NULL) return 4;
  fprintf(out, "%ls\r\n%ls\r\n", self, GetCommandLineW());
  fclose(out);
  return 0;
}
