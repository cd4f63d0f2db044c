/* A TWAIN data source for the tests: it names itself, takes the capabilities, and when it
   is enabled hands out the page the test made (a BMP file) as a native transfer, as many
   times as the feeder is to hold pages. Set through the environment:
     QUILMO_TESTDS_PAGE  the page, a BMP file (a packed DIB after its 14-byte file header)
     QUILMO_TESTDS_NAME  the product name (default "Quilmo Testscanner")
     QUILMO_TESTDS_MODE  "ok" (default), "fail" (the transfer fails), "cancel" (the user
                         cancels at the transfer), "close" (the user closes the dialog)
     QUILMO_TESTDS_PAGES pages in the feeder (default 1)
     QUILMO_TESTDS_DELAY milliseconds a transfer takes (default 0), as a slow scanner
     QUILMO_TESTDS_LOG   a file that gets one line per capability set and per transfer */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/win32/twain.h"

static TW_UINT16 g_condition = TWCC_SUCCESS;
static HWND g_parent = NULL;
static UINT g_event_message = 0;
static int g_pages_left = 0;

static const char* Setting(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != NULL && value[0] != '\0' ? value : fallback;
}

static void Log(const char* line) {
  const char* file = Setting("QUILMO_TESTDS_LOG", NULL);
  if (file == NULL) return;
  FILE* out = fopen(file, "ab");
  if (out == NULL) return;
  fprintf(out, "%s\n", line);
  fclose(out);
}

static TW_UINT16 Fail(TW_UINT16 condition) {
  g_condition = condition;
  return TWRC_FAILURE;
}

/* The page file as a global memory block holding the packed DIB. */
static TW_HANDLE LoadPage(void) {
  FILE* in = fopen(Setting("QUILMO_TESTDS_PAGE", ""), "rb");
  if (in == NULL) return NULL;
  fseek(in, 0, SEEK_END);
  long size = ftell(in);
  HGLOBAL dib = NULL;
  if (size > 14 && fseek(in, 14, SEEK_SET) == 0) {
    dib = GlobalAlloc(GHND, (SIZE_T)(size - 14));
    void* bytes = dib != NULL ? GlobalLock(dib) : NULL;
    if (bytes != NULL) {
      size_t got = fread(bytes, 1, (size_t)(size - 14), in);
      GlobalUnlock(dib);
      if (got != (size_t)(size - 14)) {
        GlobalFree(dib);
        dib = NULL;
      }
    }
  }
  fclose(in);
  return dib;
}

static TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  if (msg != MSG_SET) return Fail(TWCC_BADPROTOCOL);
  if (cap->ConType != TWON_ONEVALUE) return Fail(TWCC_BADVALUE);
  TW_ONEVALUE* one = (TW_ONEVALUE*)GlobalLock(cap->hContainer);
  if (one == NULL) return Fail(TWCC_LOWMEMORY);
  unsigned long value = one->Item;
  if (one->ItemType == TWTY_FIX32) {
    TW_FIX32 fix;
    memcpy(&fix, &one->Item, sizeof fix);
    value = (unsigned long)fix.Whole;
  }
  GlobalUnlock(cap->hContainer);
  char line[64];
  snprintf(line, sizeof line, "cap 0x%04x %lu", cap->Cap, value);
  Log(line);
  return TWRC_SUCCESS;
}

static TW_UINT16 Control(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  switch (dat) {
    case DAT_IDENTITY: {
      if (msg == MSG_OPENDS || msg == MSG_CLOSEDS) return TWRC_SUCCESS;
      if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
      TW_IDENTITY* id = (TW_IDENTITY*)data;
      TW_UINT32 keep = id->Id;
      memset(id, 0, sizeof *id);
      id->Id = keep;
      id->Version.MajorNum = 1;
      id->ProtocolMajor = TWON_PROTOCOLMAJOR;
      id->ProtocolMinor = TWON_PROTOCOLMINOR;
      id->SupportedGroups = DG_CONTROL | DG_IMAGE;
      strcpy(id->Manufacturer, "Quilmo");
      strcpy(id->ProductFamily, "Test");
      strncpy(id->ProductName, Setting("QUILMO_TESTDS_NAME", "Quilmo Testscanner"), 33);
      return TWRC_SUCCESS;
    }
    case DAT_CAPABILITY:
      return Capability(msg, (TW_CAPABILITY*)data);
    case DAT_USERINTERFACE: {
      TW_USERINTERFACE* ui = (TW_USERINTERFACE*)data;
      if (msg == MSG_DISABLEDS) {
        Log("disabled");
        return TWRC_SUCCESS;
      }
      if (msg != MSG_ENABLEDS) return Fail(TWCC_BADPROTOCOL);
      g_parent = (HWND)ui->hParent;
      g_pages_left = atoi(Setting("QUILMO_TESTDS_PAGES", "1"));
      if (g_event_message == 0) g_event_message = RegisterWindowMessageA("QuilmoTestSourceEvent");
      char line[64];
      snprintf(line, sizeof line, "enabled showui=%u pages=%d", ui->ShowUI, g_pages_left);
      Log(line);
      PostMessageA(g_parent, g_event_message, 0, 0);
      return TWRC_SUCCESS;
    }
    case DAT_EVENT: {
      TW_EVENT* event = (TW_EVENT*)data;
      const MSG* m = (const MSG*)event->pEvent;
      event->TWMessage = MSG_NULL;
      if (m == NULL || g_event_message == 0 || m->message != g_event_message) {
        return TWRC_NOTDSEVENT;
      }
      const int close = strcmp(Setting("QUILMO_TESTDS_MODE", "ok"), "close") == 0;
      event->TWMessage = close ? MSG_CLOSEDSREQ : MSG_XFERREADY;
      return TWRC_DSEVENT;
    }
    case DAT_PENDINGXFERS: {
      TW_PENDINGXFERS* pending = (TW_PENDINGXFERS*)data;
      if (msg == MSG_ENDXFER) {
        if (g_pages_left > 0) --g_pages_left;
      } else if (msg == MSG_RESET) {
        char line[64];
        snprintf(line, sizeof line, "reset with %d pages left", g_pages_left);
        Log(line);
        g_pages_left = 0;
      } else {
        return Fail(TWCC_BADPROTOCOL);
      }
      pending->Count = (TW_UINT16)g_pages_left;
      return TWRC_SUCCESS;
    }
    case DAT_STATUS: {
      TW_STATUS* status = (TW_STATUS*)data;
      status->ConditionCode = g_condition;
      g_condition = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

static TW_UINT16 NativeTransfer(TW_MEMREF data) {
  const char* mode = Setting("QUILMO_TESTDS_MODE", "ok");
  Log("transfer");
  Sleep((DWORD)atoi(Setting("QUILMO_TESTDS_DELAY", "0")));
  if (strcmp(mode, "cancel") == 0) return TWRC_CANCEL;
  if (strcmp(mode, "fail") == 0) return Fail(TWCC_BUMMER);
  TW_HANDLE page = LoadPage();
  if (page == NULL) return Fail(TWCC_LOWMEMORY);
  *(TW_HANDLE*)data = page;
  return TWRC_XFERDONE;
}

__declspec(dllexport) TW_UINT16 WINAPI
    DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  (void)origin;
  if (dg == DG_CONTROL) return Control(dat, msg, data);
  if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) return NativeTransfer(data);
  return Fail(TWCC_BADPROTOCOL);
}
