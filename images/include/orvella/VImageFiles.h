/*
 * Image files of the fingerprint SDK: the built-in file formats (BMP, TIFF, JPEG, PNG), chosen
 * by file name, and loading an image from a file.
 *
 * A format is a constant descriptor owned by the library (never freed). The formats are
 * searched in the order BMP, TIFF, JPEG, PNG; a format matches a file name when one of the
 * patterns of its filter does:
 *   BMP  "*.bmp;*.dib"    TIFF "*.tif;*.tiff"    JPEG "*.jpg;*.jpeg;*.jpe;*.jfif"    PNG "*.png"
 * A pattern is "*" followed by the text the name must end with, compared without regard to the
 * case of ASCII letters. The file's content is not looked at: a PNG file named x.bmp goes to
 * the BMP reader, which refuses it.
 *
 * Every function clears the calling thread's last error on entry and sets it on failure;
 * failures of the file, the stream or a codec are passed on unchanged (for instance -13 for
 * data a codec cannot understand, -15 for a file that ends too early, -1 from the PNG and JPEG
 * libraries, -91 for a file that cannot be opened).
 *
 * Usable from C (C11) and C++.
 */
#ifndef ORVELLA_VIMAGEFILES_H
#define ORVELLA_VIMAGEFILES_H

#include <orvella/VCore.h>
#include <orvella/VImages.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VImageFormat VImageFormat;

/* Flags of VImageFormatFindByFileName; both may be set. */
#define V_IMAGE_FORMAT_READABLE 1u
#define V_IMAGE_FORMAT_WRITABLE 2u

/*
 * *ppFormat := the first format that has the capabilities in flags and whose filter matches
 * the file name, or NULL when none does (which is success). -11 fileName or ppFormat NULL; -10
 * flags without a capability bit or with any other bit.
 */
V_API VResult VImageFormatFindByFileName(const VChar* fileName, uint32_t flags,
                                         const VImageFormat** ppFormat);

/*
 * *ppImage := the first image of the named file, read with the given format (whatever the
 * name says). The caller owns the image (VImageFree). -11 format NULL; -6 a format that cannot
 * read; -10 ppImage NULL, or a file that holds no image. No file stays open on any path.
 */
V_API VResult VImageLoadFromFile(const VImageFormat* format, const VChar* fileName,
                                 HVImage* ppImage);

/*
 * As VImageLoadFromFile; with format NULL the first readable format whose filter matches the
 * name reads the file, and -6 when there is none.
 */
V_API VResult VImageCreateFromFile(const VChar* fileName, const VImageFormat* format,
                                   HVImage* ppImage);

#ifdef __cplusplus
}
#endif

#endif /* ORVELLA_VIMAGEFILES_H */
