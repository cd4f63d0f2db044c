/* The part of the TWAIN standard (protocol 1.9) that the scan tool and the test data source
   speak: types, structures (packed to 2 bytes, as on every Windows TWAIN), and the triplets,
   return codes, condition codes and capabilities they use. Plain C, for both sides. */
#ifndef QUILMO_SCAN_SOURCE_TWAIN_H
#define QUILMO_SCAN_SOURCE_TWAIN_H

#include <stddef.h>
#include <windows.h>

typedef unsigned char TW_UINT8;
typedef short TW_INT16;
typedef unsigned short TW_UINT16;
typedef long TW_INT32;
typedef unsigned long TW_UINT32;
typedef unsigned short TW_BOOL;
typedef HANDLE TW_HANDLE;
typedef void* TW_MEMREF;
/* Holds at most 33 characters and the terminating zero. */
typedef char TW_STR32[34];

#pragma pack(push, 2)

/* The value is Whole + Frac / 65536, so 300.5 is Whole 300 with Frac 32768. */
typedef struct {
  TW_INT16 Whole;
  TW_UINT16 Frac;
} TW_FIX32;

typedef struct {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
} TW_VERSION;

typedef struct {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
} TW_IDENTITY;

/* ConType tells which of the container structures below lies in the global memory block
   hContainer. The application frees that block, also after a MSG_GET in which the source allocated
   it. */
typedef struct {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  TW_HANDLE hContainer;
} TW_CAPABILITY;

typedef struct {
  TW_UINT16 ItemType;
  TW_UINT32 Item;
} TW_ONEVALUE;

typedef struct {
  TW_UINT16 ItemType;
  TW_UINT32 MinValue;
  TW_UINT32 MaxValue;
  TW_UINT32 StepSize;
  TW_UINT32 DefaultValue;
  TW_UINT32 CurrentValue;
} TW_RANGE;

typedef struct {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  TW_UINT32 CurrentIndex;
  TW_UINT32 DefaultIndex;
  /* The first byte of a list of any length: NumItems items follow without gaps, each as wide as
     ItemType says. */
  TW_UINT8 ItemList[1];
} TW_ENUMERATION;

typedef struct {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;
} TW_USERINTERFACE;

/* pEvent points to the Windows MSG offered to the source; TWMessage carries back what the source
   has to tell the application, or MSG_NULL. */
typedef struct {
  TW_MEMREF pEvent;
  TW_UINT16 TWMessage;
} TW_EVENT;

typedef struct {
  /* The transfers still to come after MSG_ENDXFER; zero means that the source has none left. */
  TW_UINT16 Count;
  TW_UINT32 EOJ;
} TW_PENDINGXFERS;

typedef struct {
  TW_UINT16 ConditionCode;
  TW_UINT16 Reserved;
} TW_STATUS;

#pragma pack(pop)

/* The layout every source manager and data source expects, 32- and 64-bit alike. */
#ifdef __cplusplus
#define TW_LAYOUT(condition) static_assert(condition, #condition)
#else
#define TW_LAYOUT(condition) _Static_assert(condition, #condition)
#endif
/* Holds on Windows, where long has 32 bits in 64-bit programs too; a compiler with a 64-bit long
   stops here. */
TW_LAYOUT(sizeof(TW_UINT32) == 4 && sizeof(TW_INT32) == 4);
/* Id 4, Version 8 + 34 = 42, two protocol numbers 4, SupportedGroups 4 and three names of 34 make
   156. Without the packing, padding would shift SupportedGroups from offset 50. */
TW_LAYOUT(sizeof(TW_IDENTITY) == 156);
TW_LAYOUT(offsetof(TW_IDENTITY, SupportedGroups) == 50);
TW_LAYOUT(sizeof(TW_CAPABILITY) == 4 + sizeof(TW_HANDLE));
TW_LAYOUT(sizeof(TW_ONEVALUE) == 6);
TW_LAYOUT(sizeof(TW_RANGE) == 22);
TW_LAYOUT(offsetof(TW_ENUMERATION, ItemList) == 14);
TW_LAYOUT(sizeof(TW_USERINTERFACE) == 4 + sizeof(TW_HANDLE));
TW_LAYOUT(sizeof(TW_EVENT) == sizeof(TW_MEMREF) + 2);
TW_LAYOUT(sizeof(TW_PENDINGXFERS) == 6);

/* A null `dest` addresses the source manager itself, otherwise the call goes on to that source.
   The triplet dg, dat, msg decides which structure `data` must point to. */
typedef TW_UINT16(WINAPI* DSMENTRYPROC)(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg,
                                        TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

#define TWON_PROTOCOLMAJOR 1
#define TWON_PROTOCOLMINOR 9
#define TWON_ENUMERATION 4
#define TWON_ONEVALUE 5
#define TWON_RANGE 6
/* As the ConType of a MSG_GET it leaves the choice of container to the source. */
#define TWON_DONTCARE16 0xFFFF
#define TWLG_USERLOCALE ((TW_UINT16)-1)
#define TWCY_USA 1

#define DG_CONTROL 0x0001L
#define DG_IMAGE 0x0002L

#define DAT_CAPABILITY 0x0001
#define DAT_EVENT 0x0002
#define DAT_IDENTITY 0x0003
#define DAT_PARENT 0x0004
#define DAT_PENDINGXFERS 0x0005
#define DAT_STATUS 0x0008
#define DAT_USERINTERFACE 0x0009
#define DAT_IMAGENATIVEXFER 0x0104

#define MSG_NULL 0x0000
#define MSG_GET 0x0001
#define MSG_GETFIRST 0x0004
#define MSG_GETNEXT 0x0005
#define MSG_SET 0x0006
#define MSG_RESET 0x0007
#define MSG_XFERREADY 0x0101
#define MSG_CLOSEDSREQ 0x0102
#define MSG_OPENDSM 0x0301
#define MSG_CLOSEDSM 0x0302
#define MSG_OPENDS 0x0401
#define MSG_CLOSEDS 0x0402
#define MSG_DISABLEDS 0x0501
#define MSG_ENABLEDS 0x0502
#define MSG_PROCESSEVENT 0x0601
#define MSG_ENDXFER 0x0701

#define TWRC_SUCCESS 0
#define TWRC_FAILURE 1
#define TWRC_CHECKSTATUS 2
#define TWRC_CANCEL 3
#define TWRC_DSEVENT 4
#define TWRC_NOTDSEVENT 5
/* A finished image transfer answers with this code, not with TWRC_SUCCESS. */
#define TWRC_XFERDONE 6
#define TWRC_ENDOFLIST 7

#define TWCC_SUCCESS 0
#define TWCC_BUMMER 1
#define TWCC_LOWMEMORY 2
#define TWCC_BADCAP 6
#define TWCC_BADPROTOCOL 9
#define TWCC_BADVALUE 10
#define TWCC_SEQERROR 11

#define TWTY_UINT16 0x0004
#define TWTY_BOOL 0x0006
#define TWTY_FIX32 0x0007

#define CAP_XFERCOUNT 0x0001
#define CAP_FEEDERENABLED 0x1002
#define ICAP_PIXELTYPE 0x0101
#define ICAP_ORIENTATION 0x1110
#define ICAP_XRESOLUTION 0x1118
#define ICAP_YRESOLUTION 0x1119
#define ICAP_SUPPORTEDSIZES 0x1122

#endif /* QUILMO_SCAN_SOURCE_TWAIN_H */
