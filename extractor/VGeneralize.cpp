// Generalization of several templates of one finger into one.
#include "extractor/VGeneralize.h"

#include "core/VError.h"
#include "core/VList.h"
#include "core/VMemory.h"
#include "matcher/VMatcherTables.h"

#include <orvella/VRecords.h>

namespace {

// Matcher parameter ids set for the pairwise verifications.
constexpr uint32_t kMatcherMode = 1000;
constexpr uint32_t kMatcherMatchingThreshold = 200;
constexpr uint32_t kMatcherMaximalRotation = 201;
constexpr uint32_t kMatcherLockData = 290;
constexpr uint32_t kMatcherSubRecordUseMinScore = 25151;
constexpr uint32_t kMatcherSubRecordUseMaxScore = 25152;

// Marks an empty slot in a cluster. Minutia indexes start at 0, so -1 cannot be mistaken for one.
constexpr int32_t kNoMember = -1;

using ClusterList = VList<VGeneralizeCluster>;

constexpr const VChar* kClusterCountMessage = u"(clusters).Count is less than zero";

// A cluster has one slot per template, holding the index of that template's minutia. All slots
// must start empty, since index 0 is a real minutia and zeroed memory would claim it.
VGeneralizeCluster NewCluster(uint32_t active) {
    VGeneralizeCluster cluster;
    cluster.Active = active;
    for (int32_t& index : cluster.Indexes) {
        index = kNoMember;
    }
    return cluster;
}

// Adds a cluster with one or two members. An index2 of kNoMember leaves slot t2 untouched, which
// matters when t1 and t2 are the same template, as in the seeding from the base: writing it would
// wipe out index1.
VResult AppendCluster(ClusterList& clusters, uint32_t active, uint32_t t1, int32_t index1,
                      uint32_t t2, int32_t index2) {
    VGeneralizeCluster cluster = NewCluster(active);
    cluster.Indexes[t1] = index1;
    if (index2 != kNoMember) {
        cluster.Indexes[t2] = index2;
    }
    return VListAdd(clusters, cluster, kClusterCountMessage);
}

// Removes cluster k2; the clusters after it move up one place.
VResult RemoveCluster(ClusterList& clusters, int32_t k2) {
    if (k2 < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, u"k2 is less than zero");
    }
    if (k2 >= clusters.Count) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, u"k2 is greater than or equal to VList.Count");
    }
    // With 5 clusters and k2 = 1, the 3 after it move from places 2..4 to 1..3, and the count
    // becomes 4. Removing the last one moves nothing. The count drops only after a successful
    // move.
    const int32_t after = clusters.Count - k2 - 1;
    if (after > 0) {
        const VResult result = VMoveMemory(clusters.Items + k2, clusters.Items + k2 + 1,
                                           static_cast<uint32_t>(after) *
                                               static_cast<uint32_t>(sizeof(clusters.Items[0])));
        if (V_FAILED(result)) {
            return result;
        }
    }
    --clusters.Count;
    return V_OK;
}

// A missing part and a part with a MatedCount of -1 both mean that no comparison was made. A count
// of 0 is a comparison that found no pairs.
bool Computed(const VMatchDetailsPart* part) {
    return part != nullptr && part->MatedCount != -1;
}

// The mated pairs index the minutia lists of the two templates the part compared; a pair that
// names no minutia would send the clustering outside those lists.
VResult CheckPart(const VMatchDetailsPart* part, int32_t probeCount, int32_t galleryCount) {
    if (!Computed(part)) {
        return V_OK;
    }
    // -1 was let through above as "not computed"; other negative counts are errors, as is a
    // positive count without a pair array.
    if (part->MatedCount < 0 || (part->MatedCount > 0 && part->MatedPairs == nullptr)) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    for (int32_t p = 0; p < part->MatedCount; ++p) {
        const VMatedMinutiaPair& pair = part->MatedPairs[p];
        if (pair.ProbeIndex < 0 || pair.ProbeIndex >= probeCount || pair.GalleryIndex < 0 ||
            pair.GalleryIndex >= galleryCount) {
            return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
        }
    }
    return V_OK;
}

// Links the mated pair (a in template i, b in template j) into the clusters.
VResult LinkPair(ClusterList& clusters, uint32_t count, uint32_t i, uint32_t j, int32_t a,
                 int32_t b) {
    // ca and cb are the places of the clusters holding a and b. The outcome depends on which of
    // them exist: neither starts a cluster, one takes in the other minutia, and two are merged if
    // they agree.
    int32_t ca = -1;
    int32_t cb = -1;
    bool blocked = false;
    // Every cluster that holds either minutia counts, also one that a later match replaces:
    // an inactive one among them blocks the pair.
    for (int32_t c = 0; c < clusters.Count; ++c) {
        const VGeneralizeCluster& cluster = clusters.Items[c];
        bool met = false;
        if (cluster.Indexes[i] == a) {
            ca = c;
            met = true;
        }
        if (cluster.Indexes[j] == b) {
            cb = c;
            met = true;
        }
        if (met && cluster.Active == 0) {
            blocked = true;
        }
        // The search stops once both minutiae have been met, so clusters further on have no
        // influence on the pair.
        if (ca >= 0 && cb >= 0) {
            break;
        }
    }
    // Inactivity spreads: if one of the two clusters is inactive, the other becomes so too.
    // Inactive clusters stay in the list so that later pairs still run into them.
    if (blocked) {
        if (ca >= 0) {
            clusters.Items[ca].Active = 0;
        }
        if (cb >= 0) {
            clusters.Items[cb].Active = 0;
        }
        return V_OK;
    }
    // Neither minutia has been seen, so the pair starts a cluster of its own. This is how minutiae
    // that the base lacks enter the list.
    if (ca < 0 && cb < 0) {
        return AppendCluster(clusters, 1, i, a, j, b);
    }
    if (ca < 0) {
        VGeneralizeCluster& found = clusters.Items[cb];
        if (found.Indexes[i] == kNoMember) {
            found.Indexes[i] = a;
            return V_OK;
        }
        // The cluster already holds another minutia of template i: neither can be trusted,
        // and the inactive stand-in for a blocks the pairs that bring a again.
        found.Active = 0;
        return AppendCluster(clusters, 0, i, a, j, kNoMember);
    }
    if (cb < 0) {
        VGeneralizeCluster& found = clusters.Items[ca];
        if (found.Indexes[j] == kNoMember) {
            found.Indexes[j] = b;
            return V_OK;
        }
        found.Active = 0;
        return AppendCluster(clusters, 0, j, b, i, kNoMember);
    }
    if (ca == cb) {
        return V_OK;
    }
    // The cluster with the lower index is the one that survives a merge.
    VGeneralizeCluster& first = clusters.Items[ca < cb ? ca : cb];
    VGeneralizeCluster& second = clusters.Items[ca < cb ? cb : ca];
    // All slots are compared before any is changed, so a conflict leaves the members of both
    // clusters as they were. Equal indexes are no conflict.
    for (uint32_t t = 0; t < count; ++t) {
        if (first.Indexes[t] != kNoMember && second.Indexes[t] != kNoMember &&
            first.Indexes[t] != second.Indexes[t]) {
            // Two different minutiae of one template would end up in one cluster.
            first.Active = 0;
            second.Active = 0;
            return V_OK;
        }
    }
    // Fills the gaps of the survivor: {3, -1, 7} and {-1, 5, 7} become {3, 5, 7}.
    for (uint32_t t = 0; t < count; ++t) {
        if (first.Indexes[t] == kNoMember) {
            first.Indexes[t] = second.Indexes[t];
        }
    }
    // After this call the reference second no longer names the merged cluster, because later
    // clusters have moved up. Places found before the call may be out of date too, which is why
    // each pair searches the list anew.
    return RemoveCluster(clusters, ca < cb ? cb : ca);
}

// Rounds w / 10000 to the nearest integer, halves away from zero.
int32_t RoundScaled(int32_t w) {
    // 14999 gives 19999 / 10000 = 1 and 15000 gives 2. The negative branch mirrors this, -15000
    // giving -2, because integer division truncates towards zero.
    return w > 0 ? (w + 5000) / 10000 : (w - 5000) / 10000;
}

// Running totals over the members of one cluster. Directions are summed as cosine and sine because
// they wrap at 256: the plain mean of 250 and 6 is 128, the opposite of the true mean 0.
struct Accumulator {
    int32_t Members = 0;
    int32_t SumX = 0;
    int32_t SumY = 0;
    int32_t SumCos = 0;
    int32_t SumSin = 0;
    int32_t SumQuality = 0;
    int32_t SumCurvature = 0;
    int32_t SumG = 0;
    int32_t Ends = 0;
    int32_t Bifurcations = 0;
    int32_t Others = 0;
};

// Adds minutia m of template t, mapped into the base's frame through part, the alignment that
// brought template t (gallery) onto the base (probe). The base's own minutiae need no part.
void AddMember(Accumulator& sums, const VMinutia& m, const VMatchDetailsPart* part) {
    int32_t x = m.X;
    int32_t y = m.Y;
    uint8_t direction = m.Direction;
    if (part != nullptr) {
        const uint8_t r = part->Rotation;
        // The angle is negated modulo 256, so a rotation of 64 gives 192 and 0 stays 0. The
        // formulas below turn by minus a, which is the part's rotation r.
        const uint8_t a = static_cast<uint8_t>(256 - r);
        // The rotation is about the part's centre, so the centre is subtracted first and added
        // back after the turn, together with the translation. RoundScaled takes out the scale of
        // the cosine and sine tables.
        const int32_t dx = x - part->CenterX;
        const int32_t dy = y - part->CenterY;
        const int32_t u = dx * VCosTable[a] + dy * VSinTable[a];
        const int32_t v = dy * VCosTable[a] - dx * VSinTable[a];
        x = RoundScaled(u) + part->TranslationX + part->CenterX;
        y = RoundScaled(v) + part->TranslationY + part->CenterY;
        // The cast wraps the sum at 256: direction 200 turned by 100 becomes 44.
        direction = static_cast<uint8_t>(direction + r);
    }
    ++sums.Members;
    sums.SumX += x;
    sums.SumY += y;
    sums.SumCos += VCosTable[direction];
    sums.SumSin += VSinTable[direction];
    sums.SumQuality += m.Quality;
    sums.SumCurvature += m.Curvature;
    sums.SumG += m.G;
    if (m.Type == V_MINUTIA_TYPE_END) {
        ++sums.Ends;
    } else if (m.Type == V_MINUTIA_TYPE_BIFURCATION) {
        ++sums.Bifurcations;
    } else {
        ++sums.Others;
    }
}

// The rounded mean of members' values, in signed arithmetic that truncates towards zero.
int32_t Mean(int32_t sum, int32_t members) {
    // A sum of 7 over 2 members gives 16 / 4 = 4. Below zero the truncation pulls upwards: -4 over
    // 3 gives -5 / 6 = 0. The caller must rule out zero members.
    return (members + 2 * sum) / (2 * members);
}

// Turns the cluster into a minutia of out when enough templates hold it and its mean lies in
// the new record's image.
VResult EmitCluster(const VGeneralizeCluster& cluster, uint32_t count,
                    const VSubRecord* const* subRecords, uint32_t base,
                    const VMatchDetailsPart* const* parts, const VRecord* record, VSubRecord* out) {
    // A cluster that fails a test below is dropped with V_OK, so the caller carries on with the
    // next one.
    Accumulator sums;
    for (uint32_t t = 0; t < count; ++t) {
        const int32_t index = cluster.Indexes[t];
        if (index == kNoMember) {
            continue;
        }
        const VMinutia& m = subRecords[t]->Minutiae.Items[index];
        // Members are mapped through the parts in the base's row of the table, whichever pair
        // brought them into the cluster, so that all positions are averaged in one frame.
        AddMember(sums, m, t == base ? nullptr : parts[base * count + t]);
    }
    const int32_t members = sums.Members;
    // At least two thirds of the templates must hold the minutia: 2 of 3, 3 of 4, 4 of 5. The test
    // is multiplied out to avoid fractions, and the zero check protects the divisions in Mean.
    if (members == 0 || 3 * members < 2 * static_cast<int32_t>(count)) {
        return V_OK;
    }
    const int32_t x = Mean(sums.SumX, members);
    const int32_t y = Mean(sums.SumY, members);
    // The mean is converted to pixels with rounding before it is compared with the image size: at
    // a resolution of 250, x = 201 gives (50250 + 250) / 500 = 101. The coordinate limits come
    // first, so the casts to 16 bits below lose nothing.
    if (x < 0 || x > static_cast<int32_t>(kVRecordMaxCoordinate) || y < 0 ||
        y > static_cast<int32_t>(kVRecordMaxCoordinate) ||
        (record->HorzResolution * x + 250) / 500 >= record->Width ||
        (record->VertResolution * y + 250) / 500 >= record->Height) {
        return V_OK;
    }
    VMinutia minutia;
    minutia.X = static_cast<uint16_t>(x);
    minutia.Y = static_cast<uint16_t>(y);
    minutia.Type = VGeneralizeVoteType(sums.Ends, sums.Bifurcations, sums.Others);
    minutia.Direction = VGeneralizeMeanDirection(sums.SumCos, sums.SumSin);
    minutia.Quality = static_cast<uint8_t>(Mean(sums.SumQuality, members));
    minutia.Curvature = static_cast<uint8_t>(Mean(sums.SumCurvature, members));
    minutia.G = static_cast<uint8_t>(Mean(sums.SumG, members));
    return VListAdd(out->Minutiae, minutia, u"(pSubRecord->Minutiae).Count is less than zero");
}

// The singular points are taken from the base alone and are not averaged. They need no mapping, as
// the new record uses the base's frame.
VResult CopySingularPoints(const VRecord* baseRecord, VRecord* record) {
    VResult result = VListAppendList(record->Cores, baseRecord->Cores,
                                     u"(pRecord->Cores).Count is less than zero",
                                     u"((pBaseRecord->Cores).Count) is less than zero");
    if (V_SUCCEEDED(result)) {
        result = VListAppendList(record->Deltas, baseRecord->Deltas,
                                 u"(pRecord->Deltas).Count is less than zero",
                                 u"((pBaseRecord->Deltas).Count) is less than zero");
    }
    if (V_SUCCEEDED(result)) {
        result = VListAppendList(record->DoubleCores, baseRecord->DoubleCores,
                                 u"(pRecord->DoubleCores).Count is less than zero",
                                 u"((pBaseRecord->DoubleCores).Count) is less than zero");
    }
    return result;
}

// Builds the new record from the unpacked templates: the base's header and singular points,
// the merged main and inverted sub-records.
VResult BuildGeneralized(uint32_t count, VRecord* const* records, uint32_t base,
                         VMatchDetails* const* details, VRecord** out) {
    const VRecord* baseRecord = records[base];
    VRecord* record = nullptr;
    VResult result =
        VRecordCreate(baseRecord->Width, baseRecord->Height, baseRecord->HorzResolution,
                      baseRecord->VertResolution, 0, &record);
    if (V_FAILED(result)) {
        return result;
    }
    // Width, height and resolution were set on creation; these header fields have to be carried
    // over one by one.
    record->FieldA = baseRecord->FieldA;
    record->FieldB = baseRecord->FieldB;
    record->FieldC = baseRecord->FieldC;
    record->MinutiaFields = baseRecord->MinutiaFields;
    record->Kind = baseRecord->Kind;
    record->Flags = baseRecord->Flags;
    record->G = baseRecord->G;
    record->Quality = baseRecord->Quality;

    const VSubRecord* subRecords[kVGeneralizeMaxCount] = {};
    const VMatchDetailsPart* parts[kVGeneralizeMaxCount * kVGeneralizeMaxCount] = {};
    // The first pass merges the main sub-records, the second the inverted ones. Both use the same
    // base, so the two halves of the new record share a frame.
    for (int inverted = 0; inverted < 2 && V_SUCCEEDED(result); ++inverted) {
        for (uint32_t t = 0; t < count; ++t) {
            subRecords[t] = inverted != 0 ? &records[t]->InvertedSubRecord : &records[t]->SubRecord;
        }
        for (uint32_t k = 0; k < count * count; ++k) {
            const VMatchDetails* entry = details[k];
            // k / count is the row and k % count the column, so equal values mean a template
            // paired with itself: with 3 templates, k = 4 is row 1, column 1. Those entries and
            // missing ones become null parts.
            parts[k] = entry == nullptr || k / count == k % count
                           ? nullptr
                           : (inverted != 0 ? &entry->InvertedPart : &entry->MainPart);
        }
        result = VSubRecordGeneralizeMinutiae(
            count, subRecords, static_cast<int32_t>(base), parts, record,
            inverted != 0 ? &record->InvertedSubRecord : &record->SubRecord);
    }
    if (V_SUCCEEDED(result)) {
        result = CopySingularPoints(baseRecord, record);
    }
    // A half-built record is freed here, so the caller's pointer is set only to a complete one.
    if (V_FAILED(result)) {
        VRecordFree(record);
        return result;
    }
    *out = record;
    return V_OK;
}

void FreeDetailsTable(VMatchDetails** table, uint32_t entries) {
    // The table is null when configuring the matcher or allocating the table failed.
    if (table == nullptr) {
        return;
    }
    // Entries after the pair that stopped the matching were never made and are NULL.
    for (uint32_t k = 0; k < entries; ++k) {
        VMatcherFreeMatchDetails(table[k]);
    }
    VFree(table);
}

VResult SetMatcher(VMatcher* matcher, uint32_t id, const void* value) {
    return VMatcherSetParameter(matcher, id, value);
}

// The matcher of the verifications: the extractor's scanner mode (whose preset comes first),
// the generalization threshold and rotation limit, working data kept between the pairs, and
// the inverted sub-records always matched when both templates have them.
VResult ConfigureMatcher(const VExtractor* extractor, VMatcher* matcher) {
    // The setter takes untyped pointers, so these locals must keep the type that each parameter id
    // expects. The limits 0 and 0x7FFFFFFF span all non-negative 32-bit scores.
    const uint32_t lockData = 1;
    const int32_t minScore = 0;
    const int32_t maxScore = 0x7FFFFFFF;
    VResult result = SetMatcher(matcher, kMatcherMode, &extractor->Mode);
    if (V_SUCCEEDED(result)) {
        result =
            SetMatcher(matcher, kMatcherMatchingThreshold, &extractor->GeneralizationThreshold);
    }
    if (V_SUCCEEDED(result)) {
        result =
            SetMatcher(matcher, kMatcherMaximalRotation, &extractor->GeneralizationMaximalRotation);
    }
    if (V_SUCCEEDED(result)) {
        result = SetMatcher(matcher, kMatcherLockData, &lockData);
    }
    if (V_SUCCEEDED(result)) {
        result = SetMatcher(matcher, kMatcherSubRecordUseMinScore, &minScore);
    }
    if (V_SUCCEEDED(result)) {
        result = SetMatcher(matcher, kMatcherSubRecordUseMaxScore, &maxScore);
    }
    return result;
}

} // namespace

// Turns a summed direction vector into a byte angle with 256 steps per turn. Only the ratio of the
// sums matters, so the number of members and the table scale need not be known.
uint8_t VGeneralizeMeanDirection(int32_t sumCos, int32_t sumSin) {
    int32_t c = sumCos < 0 ? -sumCos : sumCos;
    int32_t s = sumSin < 0 ? -sumSin : sumSin;
    const int32_t n = c > s ? c : s;
    // The table covers the first quadrant up to 255 in each coordinate.
    if (n > 255) {
        c = (255 * c + n / 2) / n;
        s = (255 * s + n / 2) / n;
    }
    const int32_t d = VAtanTable[static_cast<uint32_t>(c + 256 * s)];
    // The table's angle d is unfolded by the signs of the sums. For d = 32 the results are 32 for
    // (+, +), 96 for (-, +), 160 for (-, -) and 224 for (+, -). With d = 0, 256 - d wraps to 0.
    if (sumCos > 0) {
        return static_cast<uint8_t>(sumSin >= 0 ? d : 256 - d);
    }
    return static_cast<uint8_t>(sumSin > 0 ? 128 - d : d + 128);
}

int32_t VGeneralizeVoteType(int32_t ends, int32_t bifurcations, int32_t others) {
    const int32_t n = ends > bifurcations ? ends : bifurcations;
    // Unknown wins its ties: one vote of each kind gives unknown. Between the two known types a
    // tie goes to the bifurcation, so 2 ends, 2 bifurcations and 1 other give a bifurcation.
    if (others >= n) {
        return V_MINUTIA_TYPE_UNKNOWN;
    }
    return bifurcations == n ? V_MINUTIA_TYPE_BIFURCATION : V_MINUTIA_TYPE_END;
}

// Merges the minutiae of count sub-records into out. In parts, entry i * count + j compares
// template i as probe with template j as gallery. Clusters are seeded from the base, extended from
// its own row, linked through the other rows, and then emitted, and this order matters.
VResult VSubRecordGeneralizeMinutiae(uint32_t count, const VSubRecord* const* subRecords,
                                     int32_t base, const VMatchDetailsPart* const* parts,
                                     const VRecord* record, VSubRecord* out) {
    if (subRecords == nullptr || parts == nullptr || record == nullptr || out == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (count < kVGeneralizeMinCount || count > kVGeneralizeMaxCount || base < 0 ||
        static_cast<uint32_t>(base) >= count) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    const uint32_t b = static_cast<uint32_t>(base);
    out->HeaderByte = subRecords[b]->HeaderByte;
    const int32_t bmc = subRecords[b]->Minutiae.Count;
    if (bmc < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, u"bmc is less than zero");
    }
    // The counts serve as upper limits in CheckPart, so they have to be valid before it runs.
    for (uint32_t i = 0; i < count; ++i) {
        if (subRecords[i]->Minutiae.Count < 0) {
            return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
        }
    }
    // Every pair is checked before the first cluster is made, because the steps below index the
    // clusters and minutia lists with these values directly.
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t j = 0; j < count; ++j) {
            const VResult result =
                CheckPart(i == j ? nullptr : parts[i * count + j], subRecords[i]->Minutiae.Count,
                          subRecords[j]->Minutiae.Count);
            if (V_FAILED(result)) {
                return result;
            }
        }
    }

    ClusterList clusters;
    VResult result = VListInit(clusters, bmc);
    if (V_FAILED(result)) {
        return result;
    }
    // One cluster per base minutia, in order, so that cluster k holds base minutia k.
    for (int32_t k = 0; k < bmc && V_SUCCEEDED(result); ++k) {
        result = AppendCluster(clusters, 1, b, k, b, kNoMember);
    }
    for (uint32_t t = 0; t < count && V_SUCCEEDED(result); ++t) {
        const VMatchDetailsPart* part = t == b ? nullptr : parts[b * count + t];
        if (!Computed(part)) {
            continue;
        }
        // ProbeIndex can be used as a cluster place only while the list is exactly the seeded one.
        // LinkPair adds and removes clusters, so this loop must run before it.
        for (int32_t p = 0; p < part->MatedCount; ++p) {
            clusters.Items[part->MatedPairs[p].ProbeIndex].Indexes[t] =
                part->MatedPairs[p].GalleryIndex;
        }
    }
    // The minutiae of the other templates, linked pair by pair; the base takes part as
    // gallery, so a minutia the base missed still gathers the templates that saw it.
    for (uint32_t i = 0; i < count && V_SUCCEEDED(result); ++i) {
        // The base's own row was entered above without a search and needs no linking.
        if (i == b) {
            continue;
        }
        for (uint32_t j = 0; j < count && V_SUCCEEDED(result); ++j) {
            const VMatchDetailsPart* part = j == i ? nullptr : parts[i * count + j];
            if (!Computed(part)) {
                continue;
            }
            for (int32_t p = 0; p < part->MatedCount && V_SUCCEEDED(result); ++p) {
                result = LinkPair(clusters, count, i, j, part->MatedPairs[p].ProbeIndex,
                                  part->MatedPairs[p].GalleryIndex);
            }
        }
    }
    // Inactive clusters are left out of the result. Clusters begun from base minutiae stand first
    // in the list, so their minutiae are emitted first.
    for (int32_t c = 0; c < clusters.Count && V_SUCCEEDED(result); ++c) {
        if (clusters.Items[c].Active != 0) {
            result = EmitCluster(clusters.Items[c], count, subRecords, b, parts, record, out);
        }
    }
    VListFree(clusters);
    return result;
}

VResult VRecordGeneralize(uint32_t count, const uint8_t* const* templates, const uint32_t* sizes,
                          VMatchDetails* const* details, VRecord** record, int32_t* baseIndex) {
    if (templates == nullptr || sizes == nullptr || details == nullptr || record == nullptr ||
        baseIndex == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (count < kVGeneralizeMinCount || count > kVGeneralizeMaxCount) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    for (uint32_t t = 0; t < count; ++t) {
        if (templates[t] == nullptr) {
            return VErrorFail(V_E_ARGUMENT);
        }
    }
    // The walk follows the matching loop and stops where it stopped, so it reads no entry the
    // matching did not make.
    int32_t sums[kVGeneralizeMaxCount] = {};
    // Each score counts for both templates of its pair. With scores of 50 for 0 and 1, 30 for 0
    // and 2, and 40 for 1 and 2, the same both ways round, the sums are 160, 180 and 140, and
    // template 1 becomes the base.
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t j = 0; j < count; ++j) {
            if (j == i) {
                continue;
            }
            const VMatchDetails* entry = details[i * count + j];
            const int32_t s = entry != nullptr ? entry->Score : 0;
            // A zero score or a missing entry means the templates do not belong together. That is
            // reported as success with a null record and a base index of -1.
            if (s == 0) {
                *record = nullptr;
                *baseIndex = -1;
                return V_OK;
            }
            sums[i] += s;
            sums[j] += s;
        }
    }
    int32_t base = -1;
    int32_t best = 0;
    for (uint32_t t = 0; t < count; ++t) {
        // The strict comparison gives a tie to the lowest index and never picks a template whose
        // sum is not positive.
        if (sums[t] > best) {
            best = sums[t];
            base = static_cast<int32_t>(t);
        }
    }
    if (base < 0) {
        *record = nullptr;
        *baseIndex = -1;
        return V_OK;
    }

    // Starting with null pointers lets the clean-up loop run over the whole array, even if
    // unpacking stops halfway.
    VRecord* records[kVGeneralizeMaxCount] = {};
    VResult result = V_OK;
    for (uint32_t t = 0; t < count && V_SUCCEEDED(result); ++t) {
        result = VRecordCreateFromMemory(templates[t], sizes[t], 0, nullptr, &records[t]);
    }
    VRecord* generalized = nullptr;
    if (V_SUCCEEDED(result)) {
        result =
            BuildGeneralized(count, records, static_cast<uint32_t>(base), details, &generalized);
    }
    // The unpacked records go away before the result is returned, so the generalized record must
    // not keep pointers into them.
    for (VRecord* unpacked : records) {
        VRecordFree(unpacked);
    }
    if (V_FAILED(result)) {
        return result;
    }
    *record = generalized;
    *baseIndex = base;
    return V_OK;
}

VResult VExtractorGeneralizeRecords(const VExtractor* extractor, uint32_t count,
                                    const uint8_t* const* templates, const uint32_t* sizes,
                                    VRecord** record, int32_t* baseIndex) {
    if (extractor == nullptr || templates == nullptr || sizes == nullptr || record == nullptr ||
        baseIndex == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (count < kVGeneralizeMinCount || count > kVGeneralizeMaxCount) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    for (uint32_t t = 0; t < count; ++t) {
        if (templates[t] == nullptr) {
            return VErrorFail(V_E_ARGUMENT);
        }
    }
    VMatcher* matcher = nullptr;
    VResult result = VMatcherCreate(&matcher);
    if (V_FAILED(result)) {
        return result;
    }
    // A failure from here on does not return at once but skips the following steps, so that the
    // matcher and the table are freed at the end.
    result = ConfigureMatcher(extractor, matcher);
    const uint32_t entries = count * count;
    VMatchDetails** table = nullptr;
    if (V_SUCCEEDED(result)) {
        result = VCAllocArray(entries, &table);
    }
    bool matched = true;
    // Each pair is verified in both orders, so 3 templates need 6 runs. VRecordGeneralize walks
    // the table in this same order, and the two loops must be changed together.
    for (uint32_t i = 0; i < count && matched && V_SUCCEEDED(result); ++i) {
        for (uint32_t j = 0; j < count && matched && V_SUCCEEDED(result); ++j) {
            if (j == i) {
                continue;
            }
            int32_t score = 0;
            result = VMatcherVerify(matcher, templates[i], sizes[i], templates[j], sizes[j],
                                    &table[i * count + j], &score);
            // One pair below the threshold means the templates are not all of one finger.
            matched = score != 0;
        }
    }
    // Also called when a pair failed to match: the walk meets that pair's zero score and sets the
    // "no result" outputs.
    if (V_SUCCEEDED(result)) {
        result = VRecordGeneralize(count, templates, sizes, table, record, baseIndex);
    }
    // The table is still read by VRecordGeneralize, so it is freed only now, on success and
    // failure alike.
    FreeDetailsTable(table, entries);
    VMatcherFree(matcher);
    return result;
}

VResult VExtractorGeneralize(VExtractor* extractor, uint32_t count, const uint8_t* const* templates,
                             const uint32_t* sizes, uint8_t* buffer, uint32_t bufferSize,
                             uint32_t* size, int32_t* baseIndex) {
    VErrorClear();
    // Only the two pointers used here are checked; the other arguments are checked by
    // VExtractorGeneralizeRecords.
    if (buffer == nullptr || size == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VRecord* record = nullptr;
    VResult result =
        VExtractorGeneralizeRecords(extractor, count, templates, sizes, &record, baseIndex);
    if (V_FAILED(result)) {
        return result;
    }
    // Templates that do not match give V_OK with a size of 0 and a base index of -1, so callers
    // must look at the size as well as the result.
    if (record == nullptr) {
        *size = 0;
        return V_OK;
    }
    uint32_t written = 0;
    result = VRecordSaveToMemory(record, buffer, bufferSize, 0, &written);
    // The record is freed before the save result is examined, which covers both outcomes. If
    // saving failed, *size stays untouched although *baseIndex is already set.
    VRecordFree(record);
    if (V_FAILED(result)) {
        return result;
    }
    *size = written;
    return V_OK;
}
