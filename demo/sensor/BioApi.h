// The demo's sensor capture service: the three BioAPI calls the demo makes (initialize,
// capture one image, terminate) over the desktop's fingerprint device library. Init opens the
// first device that can capture images; Capture waits for a finger up to the time-out and
// hands out a 400 x 500 8-bit grey image in a block of its own from malloc, which the caller
// releases with free; Terminate closes the device. One caller at a time, from one thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of every call: 0 is success, anything else means the service cannot deliver.
typedef int32_t BioAPI_RETURN;

#define BioAPI_OK 0
// No device that can capture images, or the device could not be opened.
#define BioAPI_ERRCODE_NO_DEVICE 1
// Capture or Terminate without a successful Init.
#define BioAPI_ERRCODE_NOT_INITIALIZED 2
// The device reported no usable image (a retry such as a short swipe, or a device error).
#define BioAPI_ERRCODE_CAPTURE_FAILED 3
// No finger within the time-out.
#define BioAPI_ERRCODE_TIMEOUT 4
#define BioAPI_ERRCODE_MEMORY 5
// A NULL block, or a capture purpose or module the service does not know.
#define BioAPI_ERRCODE_INVALID_ARGUMENT 6

// Size of the captured image: 400 pixels per row, 500 rows, one byte per pixel.
#define BioAPI_IMAGE_WIDTH 400
#define BioAPI_IMAGE_HEIGHT 500

typedef struct BioAPI_VERSION {
    uint32_t Major;
    uint32_t Minor;
} BioAPI_VERSION;

// The 16-byte record header:
//   offset 0  uint32 Length        bytes of the record (header, data and signature)
//   offset 4  uint8  HeaderVersion 1
//   offset 5  uint8  Type          raw data (1)
//   offset 6  uint16 FormatOwner   0
//   offset 8  uint16 FormatID      0
//   offset 10 int8   Quality       0 poor, 1 acceptable, 2 good, -1 not reported
//   offset 11 uint8  Purpose       the purpose asked for
//   offset 12 uint32 FactorsMask   fingerprint (0x08)
typedef struct BioAPI_BIR_HEADER {
    uint32_t Length;
    uint8_t HeaderVersion;
    uint8_t Type;
    uint16_t FormatOwner;
    uint16_t FormatID;
    int8_t Quality;
    uint8_t Purpose;
    uint32_t FactorsMask;
} BioAPI_BIR_HEADER;

// One capture block: the header, then the pointer to the pixels at offset 16 and the pointer
// to a signature (always NULL here); 32 bytes on 64-bit builds.
typedef struct BioAPI_BIR {
    BioAPI_BIR_HEADER Header;
    uint8_t* BiometricData;
    void* Signature;
} BioAPI_BIR;

#define BioAPI_QUALITY_NOT_REPORTED (-1)

// Opens the service. Version and the reserved arguments are not read.
BioAPI_RETURN BioAPI_Init(const BioAPI_VERSION* pVersion, uint32_t reserved1, const void* reserved2,
                          uint32_t reserved3, const void* reserved4);

// Waits up to timeout milliseconds (0 or less: no limit) for a finger and captures one image.
// On success both blocks hold the header with the quality code; pImage->BiometricData points
// to BioAPI_IMAGE_WIDTH x BioAPI_IMAGE_HEIGHT bytes from malloc, owned by the caller (the
// device's image centred on white, cropped centred where larger); pHeader->BiometricData is
// NULL. On failure the blocks are zeroed and nothing is allocated.
BioAPI_RETURN BioAPI_Capture(uint32_t moduleHandle, uint8_t purpose, BioAPI_BIR* pHeader,
                             BioAPI_BIR* pImage, int32_t timeout);

// Closes the device opened by Init. Without a successful Init it does nothing but report it.
BioAPI_RETURN BioAPI_Terminate(void);

// Test hook: from now on every capture reports this quality code instead of the device's;
// BioAPI_QUALITY_NOT_REPORTED puts the device's (the desktop library reports none) back.
void BioApiTestSetQuality(int quality);

#ifdef __cplusplus
}
#endif
