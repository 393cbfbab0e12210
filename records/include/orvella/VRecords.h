/*
 * Fingerprint records: the in-memory record (template) of one fingerprint image and its
 * packed exchange form.
 *
 * A VRecord holds the features of one image: minutiae in a main and an inverted sub-record,
 * cores, deltas and double cores, with the geometry of the image they came from. Feature
 * coordinates are in 1/500 inch units whatever the image resolution; directions and angles
 * are bytes with 256 steps per turn.
 *
 * Records travel between components and into storage only in their packed form, a
 * little-endian byte string starting with "VFR" (written as version 2.3, read in versions
 * 2.0 to 2.15). The readers also accept the older headerless compact template format.
 *
 * Every function that returns a VResult clears the calling thread's last-error record on
 * entry and sets it on failure (VRecordFree does neither). Records are owned by the caller
 * and released with VRecordFree; a record belongs to one thread at a time.
 *
 * Usable from C (C11) and C++.
 */
#ifndef ORVELLA_VRECORDS_H
#define ORVELLA_VRECORDS_H

#include <orvella/VCore.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Record flags, passed to create, save and read functions; other bits are ignored. */
/* Cores, deltas and double cores are left out on saving and not stored on reading. */
#define V_RECORD_SKIP_SINGULAR_POINTS 0x20000u
/* Per-minutia Quality left out on saving and read as 0. */
#define V_RECORD_SKIP_QUALITIES 0x100000u
/* Per-minutia Curvature left out on saving and read as 255. */
#define V_RECORD_SKIP_CURVATURES 0x200000u
/* Per-minutia G left out on saving and read as 255. */
#define V_RECORD_SKIP_GS 0x400000u
/* VRecordCreate and VRecordCreateFromMemory: the record can be read into again. */
#define V_RECORD_REUSABLE 0x4000000u

/* Minutia types. */
#define V_MINUTIA_TYPE_UNKNOWN 0
#define V_MINUTIA_TYPE_END 1
#define V_MINUTIA_TYPE_BIFURCATION 2

/* One minutia. X and Y in 500-ppi units (0 to 2047). */
typedef struct VMinutia {
    uint16_t X;
    uint16_t Y;
    int32_t Type;      /* 0 unknown, 1 ridge ending, 2 bifurcation */
    uint8_t Direction; /* 256 steps per turn */
    uint8_t Quality;   /* 0 to 100; 0 when not stored */
    uint8_t Curvature; /* 255 when not stored */
    uint8_t G;         /* 255 when not stored */
} VMinutia;

/* A core; Angle 0 to 255, or -1 when it has none. */
typedef struct VCore {
    uint16_t X;
    uint16_t Y;
    int32_t Angle;
} VCore;

/* A delta; each angle 0 to 255, or -1 when absent. */
typedef struct VDelta {
    uint16_t X;
    uint16_t Y;
    int32_t Angle1;
    int32_t Angle2;
    int32_t Angle3;
} VDelta;

typedef struct VDoubleCore {
    uint16_t X;
    uint16_t Y;
} VDoubleCore;

/* What a reader found: "VFR" templates give Major 2, the minor version, the template's total
 * size and its header size; compact templates give 1, 0, the bytes read (at most 65535) and 0. */
typedef struct VRecordFormatInfo {
    uint8_t Major;
    uint8_t Minor;
    uint16_t Size;
    uint8_t HeaderSize;
} VRecordFormatInfo;

/* The record; opaque here. */
typedef struct VRecord VRecord;

/*
 * Creates an empty record of the given image geometry (pixels and pixels per inch).
 * V_RECORD_REUSABLE in flags makes it reusable.
 * -11 record is NULL (nothing written); -10 a value is 0; -4 out of memory (*record NULL).
 */
V_API VResult VRecordCreate(uint16_t width, uint16_t height, uint16_t horzResolution,
                            uint16_t vertResolution, uint32_t flags, VRecord** record);
/* Frees the record and all its storage; NULL does nothing. */
V_API void VRecordFree(VRecord* record);
/* A deep copy (reusable when the source is). -11 either is NULL; on failure *clone is kept. */
V_API VResult VRecordClone(const VRecord* record, VRecord** clone);
/* The number of minutiae of the main sub-record. -11 record or count NULL. */
V_API VResult VRecordGetMinutiaCount(VRecord* record, uint32_t* count);
/* Copies minutia index of the main sub-record. -11 NULL argument; -12 index out of range. */
V_API VResult VRecordGetMinutia(VRecord* record, int32_t index, VMinutia* minutia);
/* Header values: FieldA 0 to 10, FieldB 0 to 9; -11 record NULL, -12 value out of range. */
V_API VResult VRecordSetFieldA(VRecord* record, uint32_t value);
V_API VResult VRecordSetFieldB(VRecord* record, uint32_t value);

/*
 * Packs the record into buffer (version 2.3) and stores the number of bytes written in
 * *size. Two-call protocol: with buffer NULL and bufferSize 0 only the size needed (in bytes)
 * is stored, and nothing but Kind and Flags is checked. flags: the V_RECORD_SKIP_* flags.
 * -11 record or size NULL, or buffer NULL with a non-zero bufferSize; -10 the buffer is
 * too small, or the record is beyond the packed form's limits (more than 255 minutiae in a
 * sub-record, more than 15 cores, deltas or double cores, a feature outside the image or
 * outside 0 to 2047, a bad type, quality or angle, or Kind and Flags that disagree).
 * *size is written only on success.
 */
V_API VResult VRecordSaveToMemory(const VRecord* record, uint8_t* buffer, uint32_t bufferSize,
                                  uint32_t flags, uint32_t* size);
/* The same as VRecordSaveToMemory(record, NULL, 0, flags, size). */
V_API VResult VRecordGetSize(const VRecord* record, uint32_t flags, uint32_t* size);

/*
 * Reads a packed or compact template into a new record. size is the size of the buffer; the
 * template's own size decides how much is read, so a larger buffer may be passed. flags: the
 * V_RECORD_SKIP_* flags and V_RECORD_REUSABLE. info (optional) is written on success.
 * -11 buffer or record NULL; -15 the buffer ends before the template; -13 the template is
 * malformed; -4 out of memory. On failure *record is not written.
 */
V_API VResult VRecordCreateFromMemory(const uint8_t* buffer, uint32_t size, uint32_t flags,
                                      VRecordFormatInfo* info, VRecord** record);
/*
 * Reads a template into an existing record created with V_RECORD_REUSABLE, keeping its
 * storage. -7 the record is not reusable (it is left as it was); otherwise the codes of
 * VRecordCreateFromMemory, and after any failure the record is empty.
 */
V_API VResult VRecordReadFromMemory(VRecord* record, const uint8_t* buffer, uint32_t size,
                                    uint32_t flags, VRecordFormatInfo* info);
/* The record-level G byte of a template of either format. -11 g NULL; -15, -13 as above. */
V_API VResult VRecordGetGFromMemory(const uint8_t* buffer, uint32_t size, uint8_t* g);

#ifdef __cplusplus
}
#endif

#endif /* ORVELLA_VRECORDS_H */
