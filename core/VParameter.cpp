/*
 * Reads and writes object parameters through a tree of descriptors, so that one pair of engines
 * serves any object that supplies such a tree. A selector is split into an id, an index and a
 * code; the id is looked up by walking the tree, which also works out the address of the structure
 * holding the value. The get engine then answers the question named by the code, and the set
 * engine checks the new value against the limits and standard values before storing it. Descriptor
 * callbacks, where present, take the place of a direct memory copy. The public get and set calls
 * clear the last-error record before entering the engines.
 */
#include "core/VParameter.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <cstring>

namespace {

constexpr const VChar* kIdNotFound = u"Parameter with the specified id not found";
constexpr const VChar* kIndexNotSupported =
    u"Parameter index not supported for the specified parameter";
constexpr const VChar* kCodeNotSupported =
    u"Parameter code not supported for the specified parameter";
constexpr const VChar* kIndexOutOfRange =
    u"Parameter index is out of range for the specified parameter";
constexpr const VChar* kUnknownCode = u"Unknown parameter code specified";
constexpr const VChar* kValueNull = u"pValue is NULL";
constexpr const VChar* kRootDataNull = u"pRootParameterData is NULL";

bool IsArray(uint32_t type) {
    return (type & V_PARAMETER_TYPE_ARRAY) != 0;
}

uint32_t ElementOf(uint32_t type) {
    return V_PARAMETER_TYPE_ELEMENT(type);
}

// Compares the whole type, so a structure code combined with the array flag does not count as a
// structure and is not searched for children.
bool IsStruct(const VParameterDescriptor* descriptor) {
    return descriptor->Type == V_PARAMETER_TYPE_STRUCT;
}

// A single string, whose get may go without a buffer to ask for the length.
bool IsString(uint32_t type) {
    return type == V_PARAMETER_TYPE_STRING;
}

// Size of one element in bytes; 0 for structures, strings and codes outside the type table.
uint32_t ElementSize(uint32_t element) {
    switch (element) {
    case V_PARAMETER_TYPE_U8:
    case V_PARAMETER_TYPE_I8:
        return 1;
    case V_PARAMETER_TYPE_U16:
    case V_PARAMETER_TYPE_I16:
    case V_PARAMETER_TYPE_CHAR:
        return 2;
    case V_PARAMETER_TYPE_U32:
    case V_PARAMETER_TYPE_I32:
    case V_PARAMETER_TYPE_BOOL:
    case V_PARAMETER_TYPE_FLOAT:
        return 4;
    case V_PARAMETER_TYPE_U64:
    case V_PARAMETER_TYPE_I64:
    case V_PARAMETER_TYPE_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

uint32_t ElementCount(uint32_t type, uint32_t arrayLength) {
    return IsArray(type) ? arrayLength : 1;
}

// Byte size of a fixed-size value, computed in 64 bits so that a huge ArrayLength cannot wrap.
uint64_t ValueSize(uint32_t type, uint32_t arrayLength) {
    // With 8-byte elements and an ArrayLength of 536870912 this gives 4294967296, which callers
    // can compare with UINT32_MAX; in 32 bits it would have become 0.
    return static_cast<uint64_t>(ElementSize(ElementOf(type))) * ElementCount(type, arrayLength);
}

// data + offset; NULL stays NULL, so that a tree walked without an object yields no bogus
// addresses.
void* Advance(void* data, uint32_t offset) {
    return data != nullptr ? static_cast<uint8_t*>(data) + offset : nullptr;
}

// A static value lives at a fixed Address and ignores parentData. Other values lie at Offset from
// the structure that directly contains them, not from the root object.
void* PlaceOf(const VParameterDescriptor* descriptor, void* parentData) {
    return descriptor->IsStatic != 0 ? descriptor->Address
                                     : Advance(parentData, descriptor->Offset);
}

// Depth-first search that tests each child before its descendants, so with duplicate ids the first
// one met wins. nodeData is the address of node's own data, and it becomes the parent data of a
// matching child. The outputs are written only on a match. The recursion has no cycle check, so
// the descriptors must form a finite tree.
bool FindBelow(uint32_t id, const VParameterDescriptor* node, void* nodeData,
               const VParameterDescriptor** ppFound, void** ppParentData) {
    if (!IsStruct(node) || node->Children == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < node->ChildCount; ++i) {
        const VParameterDescriptor* child = &node->Children[i];
        // Only the low 16 bits of an Id take part in the match. The id argument must already be
        // masked, which VParameterFind does before calling.
        if ((child->Id & 0xFFFF) == id) {
            *ppFound = child;
            *ppParentData = nodeData;
            return true;
        }
        // Offsets add up on the way down. If a structure sits at offset 8 of the root object and
        // its field at offset 4, the search returns root + 8 as parent data and PlaceOf then gives
        // root + 12.
        if (FindBelow(id, child, Advance(nodeData, child->Offset), ppFound, ppParentData)) {
            return true;
        }
    }
    return false;
}

// Three-way comparison of two values of type T. They are copied out with memcpy because the
// addresses come in as untyped bytes and need not be aligned for T.
template <class T>
int32_t Order(const void* p1, const void* p2) {
    T a;
    T b;
    std::memcpy(&a, p1, sizeof(T));
    std::memcpy(&b, p2, sizeof(T));
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The range test relies on the integer type codes from U8 to I64 being contiguous. A type accepted
// here also needs its own case in VParameterCompareValues, because the default branch there reads
// the data as string pointers.
bool IsComparable(uint32_t element) {
    return (element >= V_PARAMETER_TYPE_U8 && element <= V_PARAMETER_TYPE_I64) ||
           element == V_PARAMETER_TYPE_BOOL || element == V_PARAMETER_TYPE_CHAR ||
           element == V_PARAMETER_TYPE_FLOAT || element == V_PARAMETER_TYPE_DOUBLE ||
           element == V_PARAMETER_TYPE_STRING;
}

// Writes a u32 answer of the get engine.
VResult PutU32(void* pValue, uint32_t value) {
    // memcpy lets pValue have any alignment; the caller must provide four bytes.
    std::memcpy(pValue, &value, sizeof(value));
    return V_OK;
}

// Answers one get request. The id is resolved first, then the index is checked, then the code
// selects the answer, so an unknown id is reported ahead of any other problem. Within a case, an
// unsupported code is generally reported ahead of a null pValue. The result can be a positive
// string length as well as V_OK, so callers have to test it with V_FAILED.
VResult GetEngine(uint32_t selector, void* pValue, const VParameterDescriptor* pRoot,
                  void* pRootParameterData) {
    const uint32_t id = V_PARAMETER_SELECTOR_ID(selector);
    const uint32_t index = V_PARAMETER_SELECTOR_INDEX(selector);
    const uint32_t code = V_PARAMETER_SELECTOR_CODE(selector);

    // d goes in as the start of the search and comes back as the node found. With a null pRoot the
    // search returns 0, and the request ends as an unknown id.
    const VParameterDescriptor* d = pRoot;
    void* parentData = nullptr;
    if (!VParameterFind(id, &d, &parentData, pRootParameterData)) {
        return VErrorFail(V_E_PARAMETER, kIdNotFound);
    }
    // Only the standard values and the children are numbered.
    if (index != 0 && code != V_PARAMETER_CODE_STD_VALUE &&
        code != V_PARAMETER_CODE_STD_VALUE_NAME && code != V_PARAMETER_CODE_CHILD_ID) {
        return VErrorFail(V_E_PARAMETER, kIndexNotSupported);
    }

    const bool isStruct = IsStruct(d);
    const bool isArray = IsArray(d->Type);
    const bool isString = IsString(d->Type);
    // Standard values exist only for single, non-structure values, and the callback is their only
    // source.
    const bool hasStdValues = !isStruct && !isArray && d->GetStdValueProc != nullptr;

    switch (code) {
    case V_PARAMETER_CODE_VALUE: {
        if (isStruct) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        // A string may be asked for without a buffer, since the copy then returns its length.
        // Other types have no such query and need a destination.
        if (pValue == nullptr && !isString) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        // Without a root object the search yields null parent data. A static value does not depend
        // on it, so only the others are refused.
        if (d->IsStatic == 0 && pRootParameterData == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, kRootDataNull);
        }
        // The callback receives the containing structure, not the address of the value, and
        // IsStatic tells it whether that structure matters. Its result is passed on unchanged, so
        // a length it returns reaches the caller.
        if (d->GetProc != nullptr) {
            return d->GetProc(parentData, pValue, d->IsStatic);
        }
        return VParameterCopyValue(d->Type, d->ArrayLength, pValue, PlaceOf(d, parentData));
    }
    case V_PARAMETER_CODE_TYPE:
        if (pValue == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        return PutU32(pValue, d->Type);
    case V_PARAMETER_CODE_IS_STATIC:
    case V_PARAMETER_CODE_IS_READ_ONLY:
        if (isStruct) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        if (pValue == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        return PutU32(pValue, code == V_PARAMETER_CODE_IS_STATIC ? d->IsStatic : d->IsReadOnly);
    case V_PARAMETER_CODE_NAME:
        // The root has no name; a nameless node elsewhere is refused the same way rather
        // than handed to the string copy.
        if (d == pRoot || d->Name == nullptr) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        // A null pValue is let through on purpose: VStringCopy then returns the length of the
        // name.
        return VStringCopy(d->Name, static_cast<VChar*>(pValue));
    case V_PARAMETER_CODE_ARRAY_LENGTH:
        if (!isArray) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        if (pValue == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        return PutU32(pValue, d->ArrayLength);
    case V_PARAMETER_CODE_HAS_MIN_VALUE:
    case V_PARAMETER_CODE_HAS_MAX_VALUE: {
        if (isStruct) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        if (pValue == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        const void* limit = code == V_PARAMETER_CODE_HAS_MIN_VALUE ? d->MinValue : d->MaxValue;
        return PutU32(pValue, limit != nullptr ? 1 : 0);
    }
    case V_PARAMETER_CODE_MIN_VALUE:
    case V_PARAMETER_CODE_MAX_VALUE: {
        const void* limit = code == V_PARAMETER_CODE_MIN_VALUE ? d->MinValue : d->MaxValue;
        // The limit is tested along with the type because a missing limit has nothing to copy.
        // HAS_MIN_VALUE and HAS_MAX_VALUE let a caller find that out without raising an error.
        if (isStruct || limit == nullptr) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        if (pValue == nullptr && !isString) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        // The limit has the same layout as the value itself: for a string it is the address of a
        // string pointer, and for an array it must hold ArrayLength elements.
        return VParameterCopyValue(d->Type, d->ArrayLength, pValue, limit);
    }
    case V_PARAMETER_CODE_HAS_STD_VALUES:
        if (isStruct || isArray) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        if (pValue == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        return PutU32(pValue, d->GetStdValueProc != nullptr ? 1 : 0);
    case V_PARAMETER_CODE_STD_VALUE_COUNT: {
        if (!hasStdValues) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        if (pValue == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        // Index -1 with two null outputs asks the callback for the number of values, which it
        // returns in the VResult. A negative result is an error and is passed on.
        const VResult count = d->GetStdValueProc(-1, nullptr, nullptr);
        if (V_FAILED(count)) {
            return count;
        }
        return PutU32(pValue, static_cast<uint32_t>(count));
    }
    case V_PARAMETER_CODE_STD_VALUE:
    case V_PARAMETER_CODE_STD_VALUE_NAME: {
        if (!hasStdValues) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        const VResult count = d->GetStdValueProc(-1, nullptr, nullptr);
        if (V_FAILED(count)) {
            return count;
        }
        // The count is not negative at this point, so the cast keeps its value. With 3 standard
        // values, indexes 0 to 2 pass and 3 is refused.
        if (index >= static_cast<uint32_t>(count)) {
            return VErrorFail(V_E_PARAMETER, kIndexOutOfRange);
        }
        if (code == V_PARAMETER_CODE_STD_VALUE_NAME) {
            // The callback takes the value buffer as its second argument and the name buffer as
            // its third, and the one not wanted is null. A null pValue goes through to the
            // callback here without a check.
            return d->GetStdValueProc(static_cast<int32_t>(index), nullptr,
                                      static_cast<VChar*>(pValue));
        }
        if (pValue == nullptr && !isString) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        return d->GetStdValueProc(static_cast<int32_t>(index), pValue, nullptr);
    }
    case V_PARAMETER_CODE_CHILD_COUNT:
        if (!isStruct) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        if (pValue == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        return PutU32(pValue, d->ChildCount);
    case V_PARAMETER_CODE_CHILD_ID: {
        if (!isStruct) {
            return VErrorFail(V_E_PARAMETER, kCodeNotSupported);
        }
        if (index >= d->ChildCount || d->Children == nullptr) {
            return VErrorFail(V_E_PARAMETER, kIndexOutOfRange);
        }
        if (pValue == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
        }
        // Ids are written as 16 bits, unlike the 32-bit answers of the other numeric queries. A
        // caller that reads the result as a uint32_t must clear the variable first.
        const auto childId = static_cast<uint16_t>(d->Children[index].Id);
        std::memcpy(pValue, &childId, sizeof(childId));
        return V_OK;
    }
    default:
        return VErrorFail(V_E_PARAMETER, kUnknownCode);
    }
}

// Stores one value after a chain of checks: selector, node type, read-only flag, root data,
// limits, then standard values. Nothing is written until they have all passed, so a refused set
// leaves the object as it was.
VResult SetEngine(uint32_t selector, const void* pValue, const VParameterDescriptor* pRoot,
                  void* pRootParameterData) {
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
    }
    if (V_PARAMETER_SELECTOR_CODE(selector) != 0 || V_PARAMETER_SELECTOR_INDEX(selector) != 0) {
        return VErrorFail(V_E_PARAMETER, u"Parameter code or index is not zero");
    }
    const VParameterDescriptor* d = pRoot;
    void* parentData = nullptr;
    if (!VParameterFind(V_PARAMETER_SELECTOR_ID(selector), &d, &parentData, pRootParameterData)) {
        return VErrorFail(V_E_PARAMETER, kIdNotFound);
    }
    if (IsStruct(d)) {
        return VErrorFail(V_E_PARAMETER, u"Setting value for struct parameter is not supported");
    }
    if (d->IsReadOnly != 0) {
        return VErrorFail(V_E_PARAMETER_READ_ONLY);
    }
    if (d->IsStatic == 0 && pRootParameterData == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, kRootDataNull);
    }

    int32_t order = 0;
    // Equality with a limit is accepted: with a minimum of 5, the value 5 gives order 0 and
    // passes, while 4 gives -1 and is refused.
    if (d->MinValue != nullptr) {
        const VResult result =
            VParameterCompareValues(d->Type, d->ArrayLength, pValue, d->MinValue, &order);
        if (V_FAILED(result)) {
            return result;
        }
        if (order < 0) {
            return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                              u"Value pValue points to is less than minimal parameter value");
        }
    }
    if (d->MaxValue != nullptr) {
        const VResult result =
            VParameterCompareValues(d->Type, d->ArrayLength, pValue, d->MaxValue, &order);
        if (V_FAILED(result)) {
            return result;
        }
        if (order > 0) {
            return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                              u"Value pValue points to is greater than maximal parameter value");
        }
    }
    // VParameterIsStdValue handles single values only, so a descriptor that combines an array type
    // with this callback has every set refused as not implemented.
    if (d->GetStdValueProc != nullptr) {
        uint32_t isStd = 0;
        const VResult result =
            VParameterIsStdValue(d->Type, d->ArrayLength, pValue, d->GetStdValueProc, &isStd);
        if (V_FAILED(result)) {
            return result;
        }
        if (isStd == 0) {
            return VErrorFail(V_E_ARGUMENT,
                              u"Value pValue points to is not in parameter standard values list");
        }
    }

    // The callback does the storing itself and gets the containing structure, which is null for a
    // static value of the root level searched without an object. A positive result is reduced to
    // V_OK, so a set never returns a length.
    if (d->SetProc != nullptr) {
        const VResult result = d->SetProc(parentData, pValue);
        return V_FAILED(result) ? result : V_OK;
    }
    // A string value is a pointer the owner would have to keep alive or duplicate; only the
    // owner's SetProc knows which, so a string without one cannot be set (rather than copying
    // nothing and reporting success).
    if (ElementOf(d->Type) == V_PARAMETER_TYPE_STRING) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    const uint64_t size = ValueSize(d->Type, d->ArrayLength);
    if (size > UINT32_MAX) {
        return VMemoryFailTooLarge();
    }
    // PlaceOf can give null, for example for a static parameter without an Address, and
    // VCopyMemory then fails with its own null message.
    return VCopyMemory(PlaceOf(d, parentData), pValue, static_cast<uint32_t>(size));
}

} // namespace

// Looks for id in the tree that starts at *ppDescriptor. On success it returns 1 and replaces
// *ppDescriptor with the node found; otherwise it returns 0 and leaves both outputs untouched.
// startData is the data address of the start node and may be null, in which case the parent data
// is null too.
uint32_t VParameterFind(uint32_t id, const VParameterDescriptor** ppDescriptor, void** ppParentData,
                        void* startData) {
    if (ppDescriptor == nullptr || *ppDescriptor == nullptr || ppParentData == nullptr) {
        return 0;
    }
    id &= 0xFFFF;
    const VParameterDescriptor* start = *ppDescriptor;
    // The start node may itself be the match. The walk knows nothing above it, so there is no
    // parent address to report.
    if ((start->Id & 0xFFFF) == id) {
        *ppParentData = nullptr;
        return 1;
    }
    return FindBelow(id, start, startData, ppDescriptor, ppParentData) ? 1 : 0;
}

// Copies a value by its type. A single string goes through the two-call protocol of VStringCopy,
// an array of strings is handled slot by slot, and other types are copied as one block of bytes.
VResult VParameterCopyValue(uint32_t type, uint32_t arrayLength, void* pDst, const void* pSrc) {
    if (pSrc == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pSrc is NULL");
    }
    const uint32_t element = ElementOf(type);
    if (element == V_PARAMETER_TYPE_STRING) {
        if (!IsArray(type)) {
            // pSrc is the address of the string pointer, not of the characters, hence the extra
            // dereference. pDst is the character buffer, or null to get the length back.
            return VStringCopy(*static_cast<const VChar* const*>(pSrc), static_cast<VChar*>(pDst));
        }
        if (pDst == nullptr) {
            return VErrorFail(V_E_ARGUMENT_NULL, u"pDst is NULL");
        }
        const auto* strings = static_cast<const VChar* const*>(pSrc);
        auto* slots = static_cast<VChar**>(pDst);
        // Each slot is either a buffer to fill or null. For the strings "a" and "abc" with slots
        // {buffer, null}, the buffer receives "a" and the second slot receives the number 3. A
        // failure part way leaves the earlier slots already written.
        for (uint32_t i = 0; i < arrayLength; ++i) {
            const VResult result = VStringCopy(strings[i], slots[i]);
            if (V_FAILED(result)) {
                return result;
            }
            if (slots[i] == nullptr) {
                // The length is stored in the pointer slot as an integer, so the caller must read
                // it back as a uintptr_t and not follow it. To fetch the text, the slot must then
                // be set to a real buffer.
                const auto length = static_cast<uintptr_t>(result);
                std::memcpy(&slots[i], &length, sizeof(length));
            }
        }
        return V_OK;
    }
    const uint64_t size = ValueSize(type, arrayLength);
    // Comes before the pDst check, so an array of length 0 succeeds even without a destination.
    if (size == 0) {
        return V_OK;
    }
    if (pDst == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pDst is NULL");
    }
    if (size > UINT32_MAX) {
        return VMemoryFailTooLarge();
    }
    return VCopyMemory(pDst, pSrc, static_cast<uint32_t>(size));
}

// Compares two values of one type and writes -1, 0 or 1. Arrays are compared element by element,
// and the first difference decides: {3, 9} against {3, 7} gives 1. Arrays of length 0 are equal.
VResult VParameterCompareValues(uint32_t type, uint32_t arrayLength, const void* pValue1,
                                const void* pValue2, int32_t* pResult) {
    VErrorClear();
    if (pValue1 == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pValue1 is NULL");
    }
    if (pValue2 == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pValue2 is NULL");
    }
    if (pResult == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pResult is NULL");
    }
    const uint32_t element = ElementOf(type);
    if (!IsComparable(element)) {
        return VErrorFail(
            V_E_NOT_IMPLEMENTED,
            u"Parameter value comparision is not implemented for the specified parameter type");
    }
    *pResult = 0;
    const uint32_t count = ElementCount(type, arrayLength);
    // Strings are stored as pointers, so the walk advances by the pointer size; ElementSize would
    // give 0 and keep it on the first element.
    const uint32_t step =
        element == V_PARAMETER_TYPE_STRING ? sizeof(const VChar*) : ElementSize(element);
    const auto* p1 = static_cast<const uint8_t*>(pValue1);
    const auto* p2 = static_cast<const uint8_t*>(pValue2);
    for (uint32_t i = 0; i < count; ++i, p1 += step, p2 += step) {
        int32_t order = 0;
        switch (element) {
        case V_PARAMETER_TYPE_U8:
            order = Order<uint8_t>(p1, p2);
            break;
        case V_PARAMETER_TYPE_I8:
            order = Order<int8_t>(p1, p2);
            break;
        case V_PARAMETER_TYPE_U16:
        // Characters are ordered as unsigned 16-bit units, the same way VStringCompare orders them
        // inside strings.
        case V_PARAMETER_TYPE_CHAR:
            order = Order<uint16_t>(p1, p2);
            break;
        case V_PARAMETER_TYPE_I16:
            order = Order<int16_t>(p1, p2);
            break;
        case V_PARAMETER_TYPE_U32:
        // Booleans are compared as plain 32-bit numbers, so 1 and 2 count as different although
        // both are nonzero.
        case V_PARAMETER_TYPE_BOOL:
            order = Order<uint32_t>(p1, p2);
            break;
        case V_PARAMETER_TYPE_I32:
            order = Order<int32_t>(p1, p2);
            break;
        case V_PARAMETER_TYPE_U64:
            order = Order<uint64_t>(p1, p2);
            break;
        case V_PARAMETER_TYPE_I64:
            order = Order<int64_t>(p1, p2);
            break;
        case V_PARAMETER_TYPE_FLOAT:
            order = Order<float>(p1, p2);
            break;
        case V_PARAMETER_TYPE_DOUBLE:
            order = Order<double>(p1, p2);
            break;
        default: { // V_PARAMETER_TYPE_STRING: slots holding string pointers
            const VChar* s1 = nullptr;
            const VChar* s2 = nullptr;
            std::memcpy(&s1, p1, sizeof(s1));
            std::memcpy(&s2, p2, sizeof(s2));
            // A null string pointer in either slot makes VStringCompare fail, and that error ends
            // the whole comparison.
            const VResult result = VStringCompare(s1, s2, &order);
            if (V_FAILED(result)) {
                return result;
            }
            break;
        }
        }
        if (order != 0) {
            *pResult = order;
            break;
        }
    }
    return V_OK;
}

// Tells whether a value equals one of the standard values, fetching them one at a time from the
// callback. An absent value is not an error: the call succeeds with *pResult 0, and SetEngine
// turns that into a refusal.
VResult VParameterIsStdValue(uint32_t type, uint32_t arrayLength, const void* pValue,
                             VParameterGetStdValueProc getStdValueProc, uint32_t* pResult) {
    VErrorClear();
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, kValueNull);
    }
    if (getStdValueProc == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"getStdValueProc is NULL");
    }
    if (pResult == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pResult is NULL");
    }
    // Standard values are single values: the array bit (or any other high bit) is refused
    // along with the element types that have none.
    const uint32_t size =
        type == V_PARAMETER_TYPE_STRING ? sizeof(const VChar*) : ElementSize(type);
    if (size == 0 || type != ElementOf(type)) {
        return VErrorFail(V_E_NOT_IMPLEMENTED,
                          u"Check for parameter value availability in standard values is not "
                          u"implemented for the specified parameter type");
    }
    void* scratch = nullptr;
    // One block is reused for each candidate. It is allocated before the callback is first called,
    // so every later exit has to free it.
    VResult result = VCAlloc(size, &scratch);
    if (V_FAILED(result)) {
        return result;
    }
    const VResult count = getStdValueProc(-1, nullptr, nullptr);
    if (V_FAILED(count)) {
        VFree(scratch);
        return count;
    }
    *pResult = 0;
    for (int32_t i = 0; i < count; ++i) {
        result = getStdValueProc(i, scratch, nullptr);
        if (V_FAILED(result)) {
            break;
        }
        int32_t order = 0;
        // arrayLength has no effect here, because array types were refused above and a single
        // value counts as one element.
        result = VParameterCompareValues(type, arrayLength, pValue, scratch, &order);
        if (V_FAILED(result)) {
            break;
        }
        if (order == 0) {
            *pResult = 1;
            break;
        }
    }
    // A match, an error and the end of the list all arrive here, which keeps the release in one
    // place. A positive result from the callback is reduced to V_OK below.
    VFree(scratch);
    return V_FAILED(result) ? result : V_OK;
}

// Clears the error record here rather than in the engine, so an error left by an earlier call is
// not mistaken for one from this request.
VResult VParameterGet(uint32_t selector, void* pValue, const VParameterDescriptor* pRoot,
                      void* pRootParameterData) {
    VErrorClear();
    return GetEngine(selector, pValue, pRoot, pRootParameterData);
}

VResult VParameterSet(uint32_t selector, const void* pValue, const VParameterDescriptor* pRoot,
                      void* pRootParameterData) {
    VErrorClear();
    return SetEngine(selector, pValue, pRoot, pRootParameterData);
}
