/* Setlix: helpers for the installer, loaded by file name (libSetlix.so, Setlix.dll).
 *
 * Four C functions with 32-bit signed integers and caller-owned char buffers. A result of
 * 0 means success. Each call stands alone; the library keeps no state between calls and
 * may be called from any thread. Texts are NUL-terminated 8-bit ASCII. */
#ifndef SETLIX_H_
#define SETLIX_H_

#include <stdint.h>

#if defined(_WIN32)
#define SETLIX_CALL __stdcall
#if defined(SETLIX_BUILDING)
#define SETLIX_API __declspec(dllexport)
#else
#define SETLIX_API __declspec(dllimport)
#endif
#else
#define SETLIX_CALL
#define SETLIX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes a new random 10-character password into `pwd`, which must hold at least 11 bytes.
 * The password has lower-case letters and digits, at most one upper-case letter and at most
 * one of "_" and "!". The characters come from the system's cryptographic random source.
 * Returns 0 on success, 1 on an error (the buffer's content is then undefined). */
SETLIX_API int32_t SETLIX_CALL GetRandomPassword(char* pwd);

/* Writes the machine's first IPv4 address in dotted-decimal form into `ip`, which must hold
 * at least 16 bytes: the first address of the network interfaces that are up, in the order
 * the system lists them, loopback left out. Writes the empty text when there is none or the
 * interfaces cannot be listed. Always returns 0. */
SETLIX_API int32_t SETLIX_CALL GetIP(char* ip);

/* Tests whether a TCP server could listen on 127.0.0.1 at `APort` (with the socket options
 * of the system's own servers); the port is closed again before the call returns.
 * Returns 0 when the port is free, 1 when it is not (in use, not permitted, or outside
 * 0..65535). */
SETLIX_API int32_t SETLIX_CALL PortAvailable(int32_t APort);

/* Returns the first free port (as PortAvailable tests it) of the `Count` ports from `First`
 * upward, or 65535 when none of them is free. A `Count` of 0 or less returns 65535 at once. */
SETLIX_API int32_t SETLIX_CALL FindAvailablePort(int32_t First, int32_t Count);

#ifdef __cplusplus
}
#endif

#endif /* SETLIX_H_ */
