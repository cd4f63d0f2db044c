/* A TWAIN data source for the tests: it names itself, takes the capabilities, and when it
   is enabled hands out the page the test made (a BMP file) as a native transfer, as many
   times as the feeder is to hold pages. Set through the environment:
     QUILMO_TESTDS_PAGE  the page, a BMP file (a packed DIB after its 14-byte file header)
     QUILMO_TESTDS_NAME  the product name (default "Quilmo Testscanner")
     QUILMO_TESTDS_MODE  "ok" (default), "fail" (the transfer fails), "cancel" (the user
                         cancels at the transfer), "close" (the user closes the dialog)
     QUILMO_TESTDS_PAGES pages in the feeder (default 1)
     QUILMO_TESTDS_DELAY milliseconds a transfer takes (default 0), as a slow scanner
     QUILMO_TESTDS_LOG   a file that gets one line per capability set and per transfer
     QUILMO_TESTDS_DPI   the resolutions it offers as a range "min-max" (default "50-600"),
                         or a list "150,300,600" (an enumeration)
   It keeps TWAIN's states as real drivers do: an operation that the current state does not
   allow is refused (TWCC_SEQERROR) and logged as "refused <what> in state <n>". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scan/source/twain.h"

static TW_UINT16 g_condition = TWCC_SUCCESS;
/* TWAIN's session states as the source sees them: 3 closed, 4 open, 5 enabled, 6 a transfer
   is ready, 7 a transfer is under way. */
static int g_state = 3;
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

/* Refuses `what` unless the state is one of `low`..`high`. */
static int Refused(const char* what, int low, int high) {
  if (g_state >= low && g_state <= high) return 0;
  char line[64];
  snprintf(line, sizeof line, "refused %s in state %d", what, g_state);
  Log(line);
  g_condition = TWCC_SEQERROR;
  return 1;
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

static TW_UINT32 Fix32(int value) {
  TW_FIX32 fix = {(TW_INT16)value, 0};
  TW_UINT32 item = 0;
  memcpy(&item, &fix, sizeof fix);
  return item;
}

/* The answer to MSG_GET of ICAP_XRESOLUTION or ICAP_YRESOLUTION: QUILMO_TESTDS_DPI as a
   TW_RANGE or, with commas, as a TW_ENUMERATION of TW_FIX32 values. */
static TW_UINT16 GetResolutions(TW_CAPABILITY* cap) {
  const char* offered = Setting("QUILMO_TESTDS_DPI", "50-600");
  if (strchr(offered, ',') == NULL) {
    int low = 0, high = 0;
    if (sscanf(offered, "%d-%d", &low, &high) != 2) return Fail(TWCC_BADVALUE);
    cap->hContainer = GlobalAlloc(GHND, sizeof(TW_RANGE));
    TW_RANGE* range = cap->hContainer != NULL ? (TW_RANGE*)GlobalLock(cap->hContainer) : NULL;
    if (range == NULL) return Fail(TWCC_LOWMEMORY);
    range->ItemType = TWTY_FIX32;
    range->MinValue = Fix32(low);
    range->MaxValue = Fix32(high);
    range->StepSize = Fix32(1);
    range->DefaultValue = range->CurrentValue = Fix32(300);
    GlobalUnlock(cap->hContainer);
    cap->ConType = TWON_RANGE;
    return TWRC_SUCCESS;
  }
  int values[16];
  TW_UINT32 count = 0;
  for (const char* at = offered; at != NULL && count < 16; at = strchr(at, ',')) {
    if (*at == ',') ++at;
    values[count++] = atoi(at);
  }
  cap->hContainer = GlobalAlloc(GHND, offsetof(TW_ENUMERATION, ItemList) + 4 * count);
  TW_ENUMERATION* list =
      cap->hContainer != NULL ? (TW_ENUMERATION*)GlobalLock(cap->hContainer) : NULL;
  if (list == NULL) return Fail(TWCC_LOWMEMORY);
  list->ItemType = TWTY_FIX32;
  list->NumItems = count;
  for (TW_UINT32 i = 0; i < count; ++i) {
    const TW_UINT32 item = Fix32(values[i]);
    memcpy(list->ItemList + 4 * i, &item, 4);
  }
  GlobalUnlock(cap->hContainer);
  cap->ConType = TWON_ENUMERATION;
  return TWRC_SUCCESS;
}

static TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  if (msg == MSG_GET) {
    if (Refused("capability", 4, 7)) return TWRC_FAILURE;
    if (cap->Cap != ICAP_XRESOLUTION && cap->Cap != ICAP_YRESOLUTION) return Fail(TWCC_BADCAP);
    return GetResolutions(cap);
  }
  if (msg != MSG_SET) return Fail(TWCC_BADPROTOCOL);
  if (Refused("capability", 4, 4)) return TWRC_FAILURE;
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
      if (msg == MSG_OPENDS) {
        if (Refused("opends", 3, 3)) return TWRC_FAILURE;
        g_state = 4;
        return TWRC_SUCCESS;
      }
      if (msg == MSG_CLOSEDS) {
        if (Refused("closeds", 4, 4)) return TWRC_FAILURE;
        g_state = 3;
        Log("closed");
        return TWRC_SUCCESS;
      }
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
        if (Refused("disableds", 5, 5)) return TWRC_FAILURE;
        g_state = 4;
        Log("disabled");
        return TWRC_SUCCESS;
      }
      if (msg != MSG_ENABLEDS) return Fail(TWCC_BADPROTOCOL);
      if (Refused("enableds", 4, 4)) return TWRC_FAILURE;
      g_state = 5;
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
      if (!close) g_state = 6;
      return TWRC_DSEVENT;
    }
    case DAT_PENDINGXFERS: {
      TW_PENDINGXFERS* pending = (TW_PENDINGXFERS*)data;
      if (msg == MSG_ENDXFER) {
        if (Refused("endxfer", 6, 7)) return TWRC_FAILURE;
        if (g_pages_left > 0) --g_pages_left;
        g_state = g_pages_left > 0 ? 6 : 5;
      } else if (msg == MSG_RESET) {
        if (Refused("reset", 6, 6)) return TWRC_FAILURE;
        g_state = 5;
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
  if (Refused("transfer", 6, 6)) return TWRC_FAILURE;
  Log("transfer");
  Sleep((DWORD)atoi(Setting("QUILMO_TESTDS_DELAY", "0")));
  /* A failed transfer stays in state 6; a cancelled or finished one is in state 7 until the
     application ends it. */
  if (strcmp(mode, "fail") == 0) return Fail(TWCC_BUMMER);
  if (strcmp(mode, "cancel") == 0) {
    g_state = 7;
    return TWRC_CANCEL;
  }
  TW_HANDLE page = LoadPage();
  if (page == NULL) return Fail(TWCC_LOWMEMORY);
  *(TW_HANDLE*)data = page;
  g_state = 7;
  return TWRC_XFERDONE;
}

__declspec(dllexport) TW_UINT16 WINAPI
    DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  (void)origin;
  if (dg == DG_CONTROL) return Control(dat, msg, data);
  if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) return NativeTransfer(data);
  return Fail(TWCC_BADPROTOCOL);
}
