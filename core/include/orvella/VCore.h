/*
 * Core runtime of the fingerprint SDK: the wide-character type, result codes and their
 * default messages.
 *
 * Every SDK function that can fail returns a VResult: 0 (V_OK) is success, every failure is
 * negative. Functions that measure a string or count standard values return that non-negative
 * number on success. Beside the returned code the SDK keeps a last-error record per thread
 * (code, message and, for V_E_WIN32, the system error code: the errno value of the failing
 * POSIX call). SDK functions clear it on entry and set it on failure; no public function reads
 * it back, so callers act on the returned code.
 *
 * Strings are UTF-16, terminated by a 0 unit. Messages returned here are static: the caller
 * never frees them, and they stay valid for the life of the process.
 *
 * Usable from C (C11) and C++.
 */
#ifndef ORVELLA_VCORE_H
#define ORVELLA_VCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define V_API __attribute__((visibility("default")))
#else
#define V_API
#endif

/* One UTF-16 code unit. */
typedef char16_t VChar;

/* Result of an SDK function: 0 success, negative failure. */
typedef int32_t VResult;

/*
 * The SDK's byte stream (a file or a block of memory), an opaque handle. The image library
 * reads and writes image files through it; streams are made and released inside the SDK.
 */
typedef struct VStream VStream;

#define V_OK 0
#define V_E_FAILED (-1)
#define V_E_CORE (-2)
#define V_E_NULL_REFERENCE (-3)
#define V_E_OUT_OF_MEMORY (-4)
#define V_E_NOT_IMPLEMENTED (-5)
#define V_E_NOT_SUPPORTED (-6)
#define V_E_INVALID_OPERATION (-7)
#define V_E_OVERFLOW (-8)
#define V_E_INDEX_OUT_OF_RANGE (-9)
#define V_E_ARGUMENT (-10)
#define V_E_ARGUMENT_NULL (-11)
#define V_E_ARGUMENT_OUT_OF_RANGE (-12)
#define V_E_INVALID_FORMAT (-13)
#define V_E_IO (-14)
#define V_E_END_OF_STREAM (-15)
#define V_E_EXTERNAL (-90)
/* A failing system call; the record keeps its errno value as the system error code. */
#define V_E_WIN32 (-91)
#define V_E_COM (-92)
#define V_E_CLR (-93)
#define V_E_PARAMETER (-100)
#define V_E_PARAMETER_READ_ONLY (-101)

#define V_SUCCEEDED(result) ((result) >= 0)
#define V_FAILED(result) ((result) < 0)

/*
 * The default message of a result code, a static UTF-16 string. Codes without a message of
 * their own (0 and every unassigned value) give "Unknown error in one of Vantor modules".
 */
V_API const VChar* VErrorGetDefaultMessage(VResult code);

#ifdef __cplusplus
}
#endif

#endif /* ORVELLA_VCORE_H */
