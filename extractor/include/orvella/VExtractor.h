/*
 * Feature extractor of the fingerprint SDK: turns an 8-bit grey fingerprint image into a
 * packed template ("VFR", see VRecords.h) that the matcher accepts.
 *
 * A VExtractor holds every extraction parameter and, between a fast extraction and its
 * completion, the pending intermediate data. It is created with all parameters at their
 * defaults (scanner mode 0, "General") and freed with VExtractorFree.
 *
 * Parameters are read and written by id through VExtractorGetParameter /
 * VExtractorSetParameter (the selector word of the core's parameter system, VCore.h). The
 * root parameters (ids below 20000) are the object's own settings; the stage parameters live
 * below "Params" (id 20000). Setting Mode (1000) applies that scanner's preset, which
 * overwrites CropMaxVariance and every stage parameter except TraceCorrectLength,
 * UseBranchHeuristics and DoNotInvertInvertedMinutiaTypes: set your own stage values after
 * the mode. Mode accepts the 26 scanner mode ids of the matcher (standard values, with the
 * matcher's names), ReturnedImage 0 "None", 1 "Binarized", 2 "Skeletonized", TemplateSize
 * 0 "Small", 256 "Large", ExtractMinutiaType 0 "Unknown", 1 "End", 2 "Bifurcation". Boolean
 * parameters are 32-bit words: 0 is false, any other value true.
 *
 * Every function except VExtractorFree clears the calling thread's last-error record on entry
 * and sets it on failure. Result codes: -11 a NULL argument (for parameter values the engine's
 * "pRootParameterData is NULL" when the extractor is NULL), -7 a parameter set while a fast
 * extraction is pending, the parameter engine's codes for an unknown id or code (-100), a
 * value out of its limits (-12) or not a standard value (-10), -4 out of memory.
 *
 * One extractor is used by one thread at a time; extractors share nothing writable.
 *
 * Usable from C (C11) and C++.
 */
#ifndef ORVELLA_VEXTRACTOR_H
#define ORVELLA_VEXTRACTOR_H

#include <orvella/VCore.h>
#include <orvella/VImages.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VExtractor VExtractor;

/* Creates an extractor with the default parameters into *pExtractor, which the caller frees
 * with VExtractorFree. -11 pExtractor is NULL; -4 out of memory (*pExtractor is NULL). */
V_API VResult VExtractorCreate(VExtractor** pExtractor);
/* Drops a pending fast extraction and frees the extractor; NULL does nothing. */
V_API void VExtractorFree(VExtractor* extractor);
/* Restores every parameter's default (mode 0) and drops a pending fast extraction.
 * -11 extractor is NULL. */
V_API VResult VExtractorReset(VExtractor* extractor);
/* Fills the extractor's version record ("Orvella Extractor", version 2.1.0.2).
 * -11 pInfo is NULL. */
V_API VResult VExtractorGetInfo(VVersionInfo* pInfo);
/* Reads a parameter value or property (selector: id in bits 0-15, index in 16-23, code in
 * 24-31). Allowed while a fast extraction is pending. Returns 0, or the length or count that
 * the code asks for. */
V_API VResult VExtractorGetParameter(VExtractor* extractor, uint32_t selector, void* pValue);
/* Sets a parameter value (code and index 0). -7 while a fast extraction is pending; on any
 * failure the extractor is unchanged. */
V_API VResult VExtractorSetParameter(VExtractor* extractor, uint32_t selector, const void* pValue);

/*
 * Extracts the features of an 8-bit grey image (pixel format 0x301001, value range 0..255,
 * sides of at most 65535 pixels, resolutions between 50 and 5000 pixels per inch) and packs
 * them into buffer as a "VFR" template; *size := its length, or 0 when the image's quality is
 * below QualityThreshold. fieldA (0..10) and fieldB (0..9) go into the template's header.
 * There is no size query: the buffer must be large enough for the template (10,000 bytes are
 * always enough). Unless ReturnedImage is 0 the image's pixels are overwritten with the
 * processed image (1: binarized ridges, 2: their skeleton; 0 ridge, 255 background, bad
 * areas and everything outside the crop window white), also when the template turns out
 * empty. Results: -11 image, extractor, buffer or size NULL; -10 an image the extractor does
 * not take (another format or range, a stride below the width, a resolution of 0, NaN,
 * negative or above 65535, a buffer too small for the template); -12 a resolution outside
 * 50..5000 or fieldA/fieldB out of range; -7 a fast extraction is pending; -4 out of memory.
 * *size is written only on success.
 *
 * ReturnedImage is 1 by default, so by default the caller's image is changed: extracting the
 * same image again then extracts from the processed image and gives another template, and
 * two threads extracting from one image race on its pixels. To keep the image, set
 * ReturnedImage (id 190) to 0 or pass a copy (VImageClone).
 */
V_API VResult VExtractorExtract(VExtractor* extractor, VImage* image, uint32_t fieldA,
                                uint32_t fieldB, void* buffer, uint32_t bufferSize, uint32_t* size);
/*
 * As VExtractorExtract, faster: the minutiae come from a central window of FastExtractWidthP
 * x FastExtractHeightP percent of the image. On success the extractor keeps a pending fast
 * extraction for VExtractorCompleteFast (or VExtractorReleaseFast), also when the template
 * is empty; while it is pending, extractions and parameter sets fail with -7. A failure after
 * the minutiae were found (quality rating, packing) also leaves it pending. An image whose
 * crop window is too small to extract from (below 16 pixels at processing resolution) leaves
 * nothing pending.
 */
V_API VResult VExtractorExtractFast(VExtractor* extractor, VImage* image, uint32_t fieldA,
                                    uint32_t fieldB, void* buffer, uint32_t bufferSize,
                                    uint32_t* size);
/*
 * Completes the pending fast extraction on the whole image and packs the full template into
 * buffer (*size 0 for low quality), then drops the pending state. image is the image of the
 * fast extraction (same size and resolutions, else -10 and the state stays pending), whose
 * pixels receive the processed image as in VExtractorExtract; NULL completes without
 * touching any image. -11 extractor, buffer or size NULL; -7 nothing pending. A failure of
 * the minutiae stage keeps the state pending and unchanged, so the completion can be retried.
 */
V_API VResult VExtractorCompleteFast(VExtractor* extractor, VImage* image, void* buffer,
                                     uint32_t bufferSize, uint32_t* size);
/* Drops the pending fast extraction. -11 extractor NULL; -7 nothing pending. */
V_API VResult VExtractorReleaseFast(VExtractor* extractor);
/*
 * Generalization: merges count (3 to 10) packed templates of one finger into one packed
 * template written to buffer (bufferSize bytes), its length in *size. Every template is
 * verified against every other one on a matcher of the extractor's Mode, with the
 * GeneralizationThreshold (300) and GeneralizationMaximalRotation (301) parameters. The
 * template that matched best overall is the base: the result has its image geometry, header
 * values and singular points, and *baseIndex is its position in templates. The result's
 * minutiae are those that at least two thirds of the templates agree on, mapped into the
 * base's frame and averaged; main and inverted sub-records are merged separately.
 * sizes[i] is the size of the buffer that holds templates[i] (the template's own size field
 * decides how much is read).
 * When any pair of templates scores below the threshold there is no result: 0 is returned
 * with *size 0 and *baseIndex -1.
 * -11 extractor, templates, sizes, buffer, size or baseIndex NULL; -12 count outside 3 to 10;
 * -10 a NULL template, or a result that does not fit the buffer or the packed form (more than
 * 255 minutiae in a sub-record); the record reader's codes (-13, -15) for an unreadable
 * template; -4 out of memory. *size is written only on success; a failure to pack the
 * merged template comes after *baseIndex was written.
 */
V_API VResult VExtractorGeneralize(VExtractor* extractor, uint32_t count,
                                   const uint8_t* const* templates, const uint32_t* sizes,
                                   uint8_t* buffer, uint32_t bufferSize, uint32_t* size,
                                   int32_t* baseIndex);

#ifdef __cplusplus
}
#endif

#endif /* ORVELLA_VEXTRACTOR_H */
