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
 * Parameters. The matcher and the extractor expose their settings as typed parameters
 * addressed by a selector word: bits 0-15 the parameter id, bits 16-23 an index (of a standard
 * value or a child), bits 24-31 a code saying what is asked. A plain id is the selector of the
 * parameter's value (code 0, index 0).
 */
typedef uint32_t VParameterSelector;

#define V_PARAMETER_SELECTOR(id, index, code)                                                      \
    ((VParameterSelector)(((uint32_t)(id)&0xFFFFu) | (((uint32_t)(index)&0xFFu) << 16) |           \
                          (((uint32_t)(code)&0xFFu) << 24)))
#define V_PARAMETER_SELECTOR_ID(selector) ((uint32_t)(selector)&0xFFFFu)
#define V_PARAMETER_SELECTOR_INDEX(selector) (((uint32_t)(selector) >> 16) & 0xFFu)
#define V_PARAMETER_SELECTOR_CODE(selector) (((uint32_t)(selector) >> 24) & 0xFFu)

/*
 * Selector codes and what a get writes to pValue. Counts, flags and the type are u32 words;
 * a child id is a u16. Names come by the two-call protocol: a NULL buffer returns the length
 * in UTF-16 units without the terminator, a buffer of length + 1 units receives the name and
 * the call returns 0. Set accepts code 0 only.
 */
#define V_PARAMETER_CODE_VALUE 0            /* the value (strings: two-call protocol) */
#define V_PARAMETER_CODE_TYPE 1             /* u32 VParameterType */
#define V_PARAMETER_CODE_IS_STATIC 2        /* u32 flag */
#define V_PARAMETER_CODE_IS_READ_ONLY 3     /* u32 flag */
#define V_PARAMETER_CODE_NAME 4             /* the name */
#define V_PARAMETER_CODE_ARRAY_LENGTH 6     /* u32 element count of an array */
#define V_PARAMETER_CODE_HAS_MIN_VALUE 10   /* u32 1 or 0 */
#define V_PARAMETER_CODE_MIN_VALUE 11       /* the minimum */
#define V_PARAMETER_CODE_HAS_MAX_VALUE 12   /* u32 1 or 0 */
#define V_PARAMETER_CODE_MAX_VALUE 13       /* the maximum */
#define V_PARAMETER_CODE_HAS_STD_VALUES 20  /* u32 1 or 0 */
#define V_PARAMETER_CODE_STD_VALUE_COUNT 22 /* u32 count */
#define V_PARAMETER_CODE_STD_VALUE 23       /* standard value number index */
#define V_PARAMETER_CODE_STD_VALUE_NAME 24  /* name of standard value number index */
#define V_PARAMETER_CODE_CHILD_COUNT 90     /* u32 number of children of a structure */
#define V_PARAMETER_CODE_CHILD_ID 91        /* u16 id of child number index */

/*
 * Parameter types: the low byte is the element type, bit 0x400 marks an array of ArrayLength
 * elements. Booleans are 32-bit words, 0 or non-zero.
 */
typedef uint32_t VParameterType;

#define V_PARAMETER_TYPE_STRUCT 0 /* has children, no value */
#define V_PARAMETER_TYPE_U8 1
#define V_PARAMETER_TYPE_I8 2
#define V_PARAMETER_TYPE_U16 3
#define V_PARAMETER_TYPE_I16 4
#define V_PARAMETER_TYPE_U32 5
#define V_PARAMETER_TYPE_I32 6
#define V_PARAMETER_TYPE_U64 7
#define V_PARAMETER_TYPE_I64 8
#define V_PARAMETER_TYPE_BOOL 10
#define V_PARAMETER_TYPE_CHAR 20 /* one UTF-16 unit */
#define V_PARAMETER_TYPE_FLOAT 30
#define V_PARAMETER_TYPE_DOUBLE 31
#define V_PARAMETER_TYPE_STRING 100 /* pointer to a 0-terminated UTF-16 string */
#define V_PARAMETER_TYPE_ARRAY 0x400u
#define V_PARAMETER_TYPE_ELEMENT(type) ((uint32_t)(type)&0xFFu)

/* Version record of an SDK component (the matcher's and the extractor's GetInfo fill it):
 * four strings of at most 63 UTF-16 units each, NUL-terminated, and the version 2.1.0.2. */
typedef struct VVersionInfo {
    VChar Title[64];
    VChar Product[64];
    VChar Company[64];
    VChar LegalNotice[64];
    uint32_t Major;
    uint32_t Minor;
    uint32_t Build;
    uint32_t Revision;
    int32_t Reserved1; /* -1 */
    int32_t Reserved2; /* -1 */
} VVersionInfo;

/*
 * The default message of a result code, a static UTF-16 string. Codes without a message of
 * their own (0 and every unassigned value) give "Unknown error in one of Vantor modules".
 */
V_API const VChar* VErrorGetDefaultMessage(VResult code);

#ifdef __cplusplus
}
#endif

#endif /* ORVELLA_VCORE_H */
