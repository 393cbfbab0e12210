/*
 * Keeps one fingerprint device open in file-level state and turns each scan into a fixed-size grey
 * image with a filled record header. Init must succeed before Capture or Terminate, and between
 * calls a non-null session device is what marks that success. Capture runs the device library's
 * blocking call under an optional timer, copies the pixels into a malloc block and passes that
 * block to the caller. The state has no lock, so calls must not overlap.
 */
#include "demo/sensor/BioApi.h"

#include <fprint.h>

#include <cstdlib>
#include <cstring>

// These checks stop the build if padding moves a field. The header fields add up to
// 4+1+1+2+2+1+1+4 = 16 bytes, and two 8-byte pointers bring the block to 32; with other pointer
// sizes the last check passes through its first clause.
static_assert(offsetof(BioAPI_BIR_HEADER, Quality) == 10, "quality code at offset 10");
static_assert(sizeof(BioAPI_BIR_HEADER) == 16, "16-byte record header");
static_assert(offsetof(BioAPI_BIR, BiometricData) == 16, "pixel pointer at offset 16");
static_assert(sizeof(void*) != 8 || sizeof(BioAPI_BIR) == 32, "32-byte block on 64-bit");

namespace {

// The service's one open session.
struct Session {
    // Both pointers are references the session owns, and CloseSession drops them.
    FpContext* context = nullptr;
    FpDevice* device = nullptr;
};

Session g_session;
// The override lives outside the session, so it survives Terminate and a new Init.
int g_qualityOverride = BioAPI_QUALITY_NOT_REPORTED;
bool g_qualityOverridden = false;

constexpr uint8_t kBirTypeRaw = 1;
constexpr uint32_t kFactorFingerprint = 0x08;
constexpr uint8_t kPurposeMax = 6;

gboolean CancelOnTimeout(gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    // Removing the source makes the timer fire once.
    return G_SOURCE_REMOVE;
}

// Places the device's image centred on a white image of the service's size; a side larger
// than the service's is cropped around its centre.
void PlaceCentred(const guchar* source, uint32_t width, uint32_t height, uint8_t* target) {
    std::memset(target, 255, size_t{BioAPI_IMAGE_WIDTH} * BioAPI_IMAGE_HEIGHT);
    const uint32_t copyWidth = width < BioAPI_IMAGE_WIDTH ? width : BioAPI_IMAGE_WIDTH;
    const uint32_t copyHeight = height < BioAPI_IMAGE_HEIGHT ? height : BioAPI_IMAGE_HEIGHT;
    // At most one of the target and source offsets is nonzero per axis. A 300-pixel-wide image
    // gets targetX 50 and sourceX 0; a 500-pixel-wide one gets targetX 0 and sourceX 50. Odd
    // differences round down.
    const uint32_t targetX = (BioAPI_IMAGE_WIDTH - copyWidth) / 2;
    const uint32_t targetY = (BioAPI_IMAGE_HEIGHT - copyHeight) / 2;
    const uint32_t sourceX = (width - copyWidth) / 2;
    const uint32_t sourceY = (height - copyHeight) / 2;
    for (uint32_t y = 0; y < copyHeight; ++y) {
        // Rows advance by 400 in the target but by the device's own width in the source.
        std::memcpy(target + size_t{targetY + y} * BioAPI_IMAGE_WIDTH + targetX,
                    source + (size_t{sourceY} + y) * width + sourceX, copyWidth);
    }
}

void FillHeader(BioAPI_BIR_HEADER* header, uint8_t purpose, int quality) {
    // Comes to 16 + 200000 = 200016, in the header-only block too, although that block carries no
    // pixels.
    header->Length = static_cast<uint32_t>(sizeof(BioAPI_BIR_HEADER) +
                                           size_t{BioAPI_IMAGE_WIDTH} * BioAPI_IMAGE_HEIGHT);
    header->HeaderVersion = 1;
    header->Type = kBirTypeRaw;
    header->FormatOwner = 0;
    header->FormatID = 0;
    // Narrowed to 8 bits, so a quality code has to fit in -128..127.
    header->Quality = static_cast<int8_t>(quality);
    header->Purpose = purpose;
    header->FactorsMask = kFactorFingerprint;
}

// Works on a partly built session and can be repeated, because each pointer is checked and then
// cleared. Init relies on this for its failure paths.
void CloseSession() {
    if (g_session.device != nullptr) {
        if (fp_device_is_open(g_session.device)) {
            fp_device_close_sync(g_session.device, nullptr, nullptr);
        }
        g_object_unref(g_session.device);
        g_session.device = nullptr;
    }
    if (g_session.context != nullptr) {
        g_object_unref(g_session.context);
        g_session.context = nullptr;
    }
}

} // namespace

extern "C" BioAPI_RETURN BioAPI_Init(const BioAPI_VERSION* /*pVersion*/, uint32_t /*reserved1*/,
                                     const void* /*reserved2*/, uint32_t /*reserved3*/,
                                     const void* /*reserved4*/) {
    // A second Init without Terminate starts over rather than leaking the first session.
    CloseSession();
    g_session.context = fp_context_new();
    if (g_session.context == nullptr) {
        return BioAPI_ERRCODE_NO_DEVICE;
    }
    GPtrArray* devices = fp_context_get_devices(g_session.context);
    // Only the first device with the capture feature is tried; if it fails to open, Init fails
    // without moving on to the next.
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        auto* device = static_cast<FpDevice*>(g_ptr_array_index(devices, i));
        if (fp_device_has_feature(device, FP_DEVICE_FEATURE_CAPTURE)) {
            // The context's list holds its own reference; the session keeps one of its own.
            g_session.device = static_cast<FpDevice*>(g_object_ref(device));
            break;
        }
    }
    if (g_session.device == nullptr) {
        CloseSession();
        return BioAPI_ERRCODE_NO_DEVICE;
    }
    GError* error = nullptr;
    if (!fp_device_open_sync(g_session.device, nullptr, &error)) {
        g_clear_error(&error);
        CloseSession();
        return BioAPI_ERRCODE_NO_DEVICE;
    }
    return BioAPI_OK;
}

extern "C" BioAPI_RETURN BioAPI_Capture(uint32_t moduleHandle, uint8_t purpose, BioAPI_BIR* pHeader,
                                        BioAPI_BIR* pImage, int32_t timeout) {
    // Rejected arguments return before either block is written.
    if (pHeader == nullptr || pImage == nullptr || moduleHandle != 0 || purpose == 0 ||
        purpose > kPurposeMax) {
        return BioAPI_ERRCODE_INVALID_ARGUMENT;
    }
    // Clearing comes before the session check so that later failures leave null pointers. It also
    // overwrites any earlier pixel pointer, so the caller must free that image before reusing the
    // block.
    std::memset(pHeader, 0, sizeof(*pHeader));
    std::memset(pImage, 0, sizeof(*pImage));
    if (g_session.device == nullptr) {
        return BioAPI_ERRCODE_NOT_INITIALIZED;
    }

    // The synchronous call iterates the default main context until it ends; a time-out
    // source there cancels the wait for a finger.
    GCancellable* cancellable = g_cancellable_new();
    GSource* timer = nullptr;
    if (timeout > 0) {
        timer = g_timeout_source_new(static_cast<guint>(timeout));
        g_source_set_callback(timer, CancelOnTimeout, cancellable, nullptr);
        g_source_attach(timer, nullptr);
    }
    GError* error = nullptr;
    FpImage* image = fp_device_capture_sync(g_session.device, TRUE, cancellable, &error);
    if (timer != nullptr) {
        // The timer holds the cancellable without a reference of its own, so it has to be
        // destroyed before the cancellable is released below. Destroying a source that has already
        // fired is harmless.
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    // Only the timer cancels this object, so a cancelled state means the time ran out. It matters
    // only when no image came back.
    const bool timedOut = g_cancellable_is_cancelled(cancellable);
    g_object_unref(cancellable);
    if (image == nullptr) {
        g_clear_error(&error);
        return timedOut ? BioAPI_ERRCODE_TIMEOUT : BioAPI_ERRCODE_CAPTURE_FAILED;
    }

    gsize length = 0;
    const guchar* data = fp_image_get_data(image, &length);
    const uint32_t width = fp_image_get_width(image);
    const uint32_t height = fp_image_get_height(image);
    // The image must hold all the pixels its size promises; 64-bit so the product cannot wrap.
    if (data == nullptr || width == 0 || height == 0 ||
        uint64_t{width} * uint64_t{height} > uint64_t{length}) {
        g_object_unref(image);
        return BioAPI_ERRCODE_CAPTURE_FAILED;
    }
    auto* pixels =
        static_cast<uint8_t*>(std::malloc(size_t{BioAPI_IMAGE_WIDTH} * BioAPI_IMAGE_HEIGHT));
    if (pixels == nullptr) {
        g_object_unref(image);
        return BioAPI_ERRCODE_MEMORY;
    }
    // The data pointer belongs to the image, so the copy must finish before the image is released.
    PlaceCentred(data, width, height, pixels);
    g_object_unref(image);

    const int quality = g_qualityOverridden ? g_qualityOverride : BioAPI_QUALITY_NOT_REPORTED;
    FillHeader(&pHeader->Header, purpose, quality);
    FillHeader(&pImage->Header, purpose, quality);
    pImage->BiometricData = pixels;
    return BioAPI_OK;
}

extern "C" BioAPI_RETURN BioAPI_Terminate(void) {
    if (g_session.device == nullptr) {
        return BioAPI_ERRCODE_NOT_INITIALIZED;
    }
    CloseSession();
    return BioAPI_OK;
}

extern "C" void BioApiTestSetQuality(int quality) {
    // Passing the not-reported code switches the override off again.
    g_qualityOverridden = quality != BioAPI_QUALITY_NOT_REPORTED;
    g_qualityOverride = quality;
}
