/*
 * Matcher of the fingerprint SDK: compares packed templates ("VFR", see VRecords.h) and
 * reports similarity scores.
 *
 * A VMatcher holds the matching parameters and, between operations, its working data.
 * Identification prepares one probe template (VMatcherIdentifyStart), matches any number of
 * gallery templates against it (VMatcherIdentifyNext) and closes (VMatcherIdentifyEnd).
 * Verification is an identification with a single gallery template. A similarity below the
 * MatchingThreshold parameter (id 200) is reported as 0.
 *
 * Parameters are read and written by id through VMatcherGetParameter / VMatcherSetParameter
 * (the selector word of the core's parameter system). Setting Mode (1000) applies that
 * scanner's preset, which overwrites eleven matching parameters: set those after the mode.
 *
 * Every function except the free functions clears the calling thread's last-error record on
 * entry and sets it on failure. Result codes: -11 a NULL argument, -7 an operation that the
 * state forbids (a second start, next or end without a start, setting a parameter or
 * self-matching while an identification is open), -10 match details too small for the result,
 * the record reader's codes (-13, -15) for unreadable templates, -4 out of memory.
 *
 * One matcher is used by one thread at a time; matchers share nothing writable.
 *
 * Usable from C (C11) and C++.
 */
#ifndef ORVELLA_VMATCHER_H
#define ORVELLA_VMATCHER_H

#include <orvella/VCore.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VMatcher VMatcher;

/* One mated minutia pair: positions in the probe's and the gallery's sub-record minutia list
 * as read from the templates. */
typedef struct VMatedMinutiaPair {
    int32_t ProbeIndex;
    int32_t GalleryIndex;
} VMatedMinutiaPair;

/* The result of matching one probe sub-record with one gallery sub-record: the alignment
 * applied to the gallery (rotation about the centre, then translation) and the mated pairs. */
typedef struct VMatchDetailsPart {
    int32_t CenterX;
    int32_t CenterY;
    uint8_t Rotation; /* 256 steps per full turn */
    int32_t TranslationX;
    int32_t TranslationY;
    int32_t MatedCount;            /* entries used in MatedPairs; -1: this part was not computed */
    VMatedMinutiaPair* MatedPairs; /* owned by the part; NULL when it has none */
    int32_t Score;                 /* -1 when not computed */
    int32_t LinePairCount;         /* -1 when not computed */
    int32_t MatedPairCapacity;     /* entries MatedPairs can hold */
} VMatchDetailsPart;

typedef struct VMatchDetails {
    int32_t Score; /* the final similarity; 0 when below MatchingThreshold */
    VMatchDetailsPart MainPart;
    VMatchDetailsPart InvertedPart;
} VMatchDetails;

/* Creates a matcher with the default parameters. *pMatcher is NULL on failure. */
V_API VResult VMatcherCreate(VMatcher** pMatcher);
/* Frees the matcher and its working data; NULL does nothing. */
V_API void VMatcherFree(VMatcher* matcher);
/* Restores every parameter's default and closes an open identification; keeps the working
 * data. */
V_API VResult VMatcherReset(VMatcher* matcher);
/* Fills the matcher's version record. -11 when pInfo is NULL. */
V_API VResult VMatcherGetInfo(VVersionInfo* pInfo);
/* Reads a parameter value or property (selector: id in bits 0-15, index in 16-23, code in
 * 24-31). Allowed during an identification. */
V_API VResult VMatcherGetParameter(VMatcher* matcher, uint32_t selector, void* pValue);
/* Sets a parameter value. -7 while an identification is open. */
V_API VResult VMatcherSetParameter(VMatcher* matcher, uint32_t selector, const void* pValue);

/* Reads and prepares the probe template (size = the buffer's size; the template's own size
 * field decides how much is read). With ppDetails, creates match details sized for this probe
 * into *ppDetails; the caller frees them with VMatcherFreeMatchDetails. */
V_API VResult VMatcherIdentifyStart(VMatcher* matcher, const void* probeTemplate, uint32_t size,
                                    VMatchDetails** ppDetails);
/* Matches one gallery template against the prepared probe; *pScore = the similarity. pDetails,
 * when given, must be the block made by this identification's start; it receives a copy of
 * the result. On failure *pScore and pDetails->Score are 0. */
V_API VResult VMatcherIdentifyNext(VMatcher* matcher, const void* galleryTemplate, uint32_t size,
                                   VMatchDetails* pDetails, int32_t* pScore);
/* Closes the identification. */
V_API VResult VMatcherIdentifyEnd(VMatcher* matcher);
/* Matches template2 (gallery) against template1 (probe). With ppDetails the new match details
 * are stored in *ppDetails on success only. */
V_API VResult VMatcherVerify(VMatcher* matcher, const void* template1, uint32_t size1,
                             const void* template2, uint32_t size2, VMatchDetails** ppDetails,
                             int32_t* pScore);
/* Matches a template with itself, each probe sub-record (main, inverted) against each gallery
 * sub-record, into parts[probe][gallery]. Each part gets a pair array of its own (NULL for a
 * part not computed) that the caller frees with VMatchDetailsPartFree. maximalRotation
 * replaces the MaximalRotation parameter for this call. */
V_API VResult VMatcherSelfMatch(VMatcher* matcher, const void* templateData, uint32_t size,
                                int32_t maximalRotation, VMatchDetailsPart parts[2][2]);

/* Creates match details whose parts hold up to the given number of mated pairs (a negative
 * capacity gives no pair array). *ppDetails is NULL on failure. */
V_API VResult VMatcherCreateMatchDetails(int32_t mainPairCapacity, int32_t invertedPairCapacity,
                                         VMatchDetails** ppDetails);
/* Frees both pair arrays and the block; NULL does nothing. */
V_API void VMatcherFreeMatchDetails(VMatchDetails* details);
/* Frees a part's pair array (the part itself belongs to the caller); NULL does nothing. */
V_API void VMatchDetailsPartFree(VMatchDetailsPart* part);

#ifdef __cplusplus
}
#endif

#endif /* ORVELLA_VMATCHER_H */
