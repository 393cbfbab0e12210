/*
 * The whole fingerprint SDK in one include: the core (result codes and messages), fingerprint
 * records and their packed templates, the matcher, images with their file formats, and the
 * feature extractor. Usable from C (C11) and C++.
 */
#ifndef ORVELLA_ORVELLA_H
#define ORVELLA_ORVELLA_H

#include <orvella/VCore.h>
#include <orvella/VExtractor.h>
#include <orvella/VImageFiles.h>
#include <orvella/VImages.h>
#include <orvella/VMatcher.h>
#include <orvella/VRecords.h>

#endif /* ORVELLA_ORVELLA_H */
