// The matcher's one working record, into which every probe and gallery template is read.
#pragma once

#include <orvella/VCore.h>

struct VRecord;

VResult VMatcherCreateWorkRecord(VRecord** ppRecord);
void VMatcherFreeWorkRecord(VRecord* record);
