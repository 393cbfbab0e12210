// The record model: create, reset, clone, free, accessors and setters, and the sub-record
// helpers.
#include "records/VRecord.h"

#include "core/VError.h"
#include "core/VMemory.h"

namespace {

// Releases only the list storage, not the record itself. A failed VRecordCreate gets here with
// some lists never set up, so VListFree has to cope with a list that VListInit did not reach.
void FreeStorage(VRecord* record) {
    VSubRecordFree(&record->SubRecord);
    VSubRecordFree(&record->InvertedSubRecord);
    VListFree(record->Cores);
    VListFree(record->Deltas);
    VListFree(record->DoubleCores);
}

// Releases a record that a failed create or clone made.
void DiscardRecord(VRecord* record) {
    // After a failed list setup in VRecordCreate, IsNotOwned has not been assigned yet, so this
    // test reads what the allocation left there; a non-zero value would keep the record from being
    // released.
    if (record->IsNotOwned != 0) {
        return;
    }
    // The list pointers live inside the record, so their storage has to go first.
    FreeStorage(record);
    VFree(record);
}

} // namespace

void VRecordInit(VRecord* record) {
    // Geometry resets to 1 because VRecordCreate refuses 0, and VRecordClone passes these values
    // to it: a freshly reset record can still be cloned.
    record->Width = 1;
    record->Height = 1;
    record->HorzResolution = 1;
    record->VertResolution = 1;
    record->FieldA = 0;
    record->FieldB = 0;
    record->FieldC = 0;
    record->Quality = 255;
    record->G = 255;
    record->Kind = 0;
    record->Flags = 0;
    record->MinutiaFields = 0;
    VSubRecordClear(&record->SubRecord);
    VSubRecordClear(&record->InvertedSubRecord);
    record->Cores.Count = 0;
    record->Deltas.Count = 0;
    record->DoubleCores.Count = 0;
}

// For example, Kind 0x0200 with Flags 1 gives 1, Kind 0x0300 with Flags 1 gives 0, and Kind 0x0100
// gives 0 whatever Flags holds. A reset record (Kind 0, Flags 0) passes.
int VRecordCheckKind(const VRecord* record) {
    switch (record->Kind >> 8) {
    case 1:
        return 0;
    case 2:
        // The whole value is compared, not just bit 0, so Flags 3 is refused.
        return record->Flags == 0 || record->Flags == kVRecordFlagInverted ? 1 : 0;
    default:
        return record->Flags == 0 ? 1 : 0;
    }
}

VResult VSubRecordInit(VSubRecord* subRecord) {
    return VListInit(subRecord->Minutiae);
}

void VSubRecordFree(VSubRecord* subRecord) {
    VListFree(subRecord->Minutiae);
}

void VSubRecordClear(VSubRecord* subRecord) {
    subRecord->HeaderByte = 255;
    subRecord->Minutiae.Count = 0;
}

// The result equals the source only if the destination list was empty: 3 minutiae copied onto 2
// leave 5. HeaderByte is overwritten before the counts are checked, so a failed copy can still
// have changed it.
VResult VSubRecordCopyTo(const VSubRecord* source, VSubRecord* destination) {
    destination->HeaderByte = source->HeaderByte;
    if (destination->Minutiae.Count < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                          u"(pClonedSubRecord->Minutiae).Count is less than zero");
    }
    if (source->Minutiae.Count < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                          u"((pSubRecord->Minutiae).Count) is less than zero");
    }
    // The destination's own Count is the insert position, which makes this an append.
    return VListInsertRange(destination->Minutiae, destination->Minutiae.Count,
                            source->Minutiae.Items, source->Minutiae.Count,
                            u"(pClonedSubRecord->Minutiae).Count is less than zero");
}

// Neither clears the last error nor checks subRecord; VRecordGetMinutiaCount does both before it
// calls this.
VResult VSubRecordGetMinutiaCount(const VSubRecord* subRecord, uint32_t* count) {
    if (count == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    *count = static_cast<uint32_t>(subRecord->Minutiae.Count);
    return V_OK;
}

VResult VSubRecordGetMinutia(const VSubRecord* subRecord, int32_t index, VMinutia* minutia) {
    if (minutia == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // Valid indexes run from 0 to Count - 1, so an empty list refuses every index.
    return VListGet(subRecord->Minutiae, index, minutia, u"index is less than zero",
                    u"index is greater than or equal to VList.Count");
}

// Only the V_RECORD_REUSABLE bit of flags is looked at, so VRecordCreateFromMemory can pass its
// read flags straight through.
VResult VRecordCreate(uint16_t width, uint16_t height, uint16_t horzResolution,
                      uint16_t vertResolution, uint32_t flags, VRecord** record) {
    VErrorClear();
    if (record == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    *record = nullptr;
    // The caller's pointer is already null here, so any later failure leaves it null.
    if (width == 0 || height == 0 || horzResolution == 0 || vertResolution == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    VRecord* created = nullptr;
    VResult result = VCAllocArray<VRecord>(1, &created);
    if (V_FAILED(result)) {
        return result;
    }
    // Each list is set up only if the previous ones succeeded; the first failure falls through to
    // the single cleanup below.
    result = VSubRecordInit(&created->SubRecord);
    if (V_SUCCEEDED(result)) {
        result = VSubRecordInit(&created->InvertedSubRecord);
    }
    if (V_SUCCEEDED(result)) {
        result = VListInit(created->Cores);
    }
    if (V_SUCCEEDED(result)) {
        result = VListInit(created->Deltas);
    }
    if (V_SUCCEEDED(result)) {
        result = VListInit(created->DoubleCores);
    }
    if (V_FAILED(result)) {
        DiscardRecord(created);
        return result;
    }
    // Must come before the geometry is stored, because it sets all four values to 1: a 400 x 500
    // record would otherwise end up 1 x 1.
    VRecordInit(created);
    created->IsReusable = (flags & V_RECORD_REUSABLE) != 0 ? 1 : 0;
    created->IsNotOwned = 0;
    created->Width = width;
    created->Height = height;
    created->HorzResolution = horzResolution;
    created->VertResolution = vertResolution;
    *record = created;
    return V_OK;
}

// Leaves the last error uncleared, since VRecordCreateFromMemory calls this after a failed read
// and then returns that failure.
void VRecordFree(VRecord* record) {
    if (record == nullptr || record->IsNotOwned != 0) {
        return;
    }
    DiscardRecord(record);
}

namespace {

// Expects a clone fresh from VRecordCreate: geometry is already set there, and all five lists must
// be empty because the copies append. IsNotOwned is not copied, so the clone of a not-owned record
// can still be freed.
VResult CopyContents(const VRecord* source, VRecord* clone) {
    // VRecordClone creates with flags 0, so this line alone makes the clone of a reusable record
    // reusable.
    clone->IsReusable = source->IsReusable;
    clone->FieldA = source->FieldA;
    clone->FieldB = source->FieldB;
    clone->FieldC = source->FieldC;
    clone->Quality = source->Quality;
    clone->G = source->G;
    clone->Kind = source->Kind;
    clone->Flags = source->Flags;
    clone->MinutiaFields = source->MinutiaFields;
    VResult result = VSubRecordCopyTo(&source->SubRecord, &clone->SubRecord);
    if (V_FAILED(result)) {
        return result;
    }
    result = VSubRecordCopyTo(&source->InvertedSubRecord, &clone->InvertedSubRecord);
    if (V_FAILED(result)) {
        return result;
    }
    result = VListAppendList(clone->Cores, source->Cores,
                             u"(pClonedRecord->Cores).Count is less than zero",
                             u"((pRecord->Cores).Count) is less than zero");
    if (V_FAILED(result)) {
        return result;
    }
    result = VListAppendList(clone->Deltas, source->Deltas,
                             u"(pClonedRecord->Deltas).Count is less than zero",
                             u"((pRecord->Deltas).Count) is less than zero");
    if (V_FAILED(result)) {
        return result;
    }
    return VListAppendList(clone->DoubleCores, source->DoubleCores,
                           u"(pClonedRecord->DoubleCores).Count is less than zero",
                           u"((pRecord->DoubleCores).Count) is less than zero");
}

} // namespace

// The caller's pointer is written only on success; after a failure it keeps its old value.
VResult VRecordClone(const VRecord* record, VRecord** clone) {
    VErrorClear();
    if (record == nullptr || clone == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VRecord* created = nullptr;
    VResult result = VRecordCreate(record->Width, record->Height, record->HorzResolution,
                                   record->VertResolution, 0, &created);
    if (V_FAILED(result)) {
        return result;
    }
    result = CopyContents(record, created);
    // A failed copy can leave some lists filled and others empty, so the whole clone is dropped.
    if (V_FAILED(result)) {
        DiscardRecord(created);
        return result;
    }
    *clone = created;
    return V_OK;
}

// Counts the main sub-record only; minutiae of InvertedSubRecord are not included.
VResult VRecordGetMinutiaCount(VRecord* record, uint32_t* count) {
    VErrorClear();
    if (record == nullptr || count == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    return VSubRecordGetMinutiaCount(&record->SubRecord, count);
}

VResult VRecordGetMinutia(VRecord* record, int32_t index, VMinutia* minutia) {
    VErrorClear();
    if (record == nullptr || minutia == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    return VSubRecordGetMinutia(&record->SubRecord, index, minutia);
}

VResult VRecordSetFieldA(VRecord* record, uint32_t value) {
    VErrorClear();
    if (record == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // 10 is accepted and 11 refused, the same bound ReadPacked applies to this value. A refused
    // value leaves the field unchanged.
    if (value > 10) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    record->FieldA = value;
    return V_OK;
}

VResult VRecordSetFieldB(VRecord* record, uint32_t value) {
    VErrorClear();
    if (record == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The packed form keeps this value in the high four bits of a byte shared with FieldC, so the
    // largest, 9, is stored as 0x90.
    if (value > 9) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    record->FieldB = value;
    return V_OK;
}
