// The parameter system: static descriptor trees and the one get engine and one set engine
// that every component with parameters (the matcher, the extractor) shares.
//
// A component describes its parameters in a static, read-only tree of VParameterDescriptor.
// The root (Id 0, Type V_PARAMETER_TYPE_STRUCT, Name NULL) stands for the component object;
// its children are the parameters held in the object, and a child of type struct (such as
// "Params") groups further parameters held in a nested structure of the object:
//
//   data of the root        = pRootParameterData (the component object)
//   data of a child struct  = data of its parent + its Offset
//   place of a value        = data of its parent + its Offset (or Address when IsStatic)
//
// The component's public get and set functions only forward to the engines:
//
//   VResult VMatcherGetParameter(VMatcher* matcher, uint32_t selector, void* pValue) {
//       return VParameterGet(selector, pValue, &kMatcherRoot, matcher);
//   }
//
// A tree is built with designated initializers; omitted fields are 0 / NULL:
//
//   constexpr int32_t kZero = 0;
//   constexpr uint8_t kMaxRotation = 128;
//   constexpr VParameterDescriptor kParams[] = {
//       {.Id = 20101, .Type = V_PARAMETER_TYPE_I32, .Name = u"MaxLineLength",
//        .Offset = offsetof(VMatcherParams, MaxLineLength), .MinValue = &kZero},
//   };
//   constexpr VParameterDescriptor kRootChildren[] = {
//       {.Id = 290, .Type = V_PARAMETER_TYPE_BOOL, .Name = u"LockData",
//        .Offset = offsetof(VMatcher, LockData), .SetProc = VMatcherSetLockData},
//       {.Id = 201, .Type = V_PARAMETER_TYPE_U8, .Name = u"MaximalRotation",
//        .Offset = offsetof(VMatcher, MaximalRotation), .MaxValue = &kMaxRotation},
//       {.Id = 20000, .Type = V_PARAMETER_TYPE_STRUCT, .Name = u"Params",
//        .Offset = offsetof(VMatcher, Params), .ChildCount = 1, .Children = kParams},
//   };
//   constexpr VParameterDescriptor kMatcherRoot = {
//       .Type = V_PARAMETER_TYPE_STRUCT, .ChildCount = 3, .Children = kRootChildren};
//
// Values are copied by the size of their type (u8 one byte, bool and u32 four bytes, ...), so
// a u8 parameter must be a single-byte field and a bool a 32-bit word. MinValue and MaxValue
// point to a value of the parameter's own type.
//
// String parameters (type 100): the owner's field, Address, MinValue, MaxValue and the value a
// caller passes to set are each a `const VChar*` slot (an array: ArrayLength slots). A get
// copies the characters out with the two-call protocol. A string can be set only through a
// SetProc, which receives the caller's slot; without one the set engine refuses with -6.
// The standard-value procedure of a string parameter writes a `const VChar*` slot through
// pValue.
#pragma once

#include <orvella/VCore.h>

#include <cstdint>

// Writes the value of a parameter that has a GetProc in place of the copy-out. parentData is
// the data of the structure that holds the parameter; isStatic is the descriptor's IsStatic.
using VParameterGetProc = VResult (*)(void* parentData, void* pValue, uint32_t isStatic);

// Takes a new value in place of the copy-in, after every check of the set engine passed.
// parentData is the data of the structure that holds the parameter: for a child of the root
// it is the component object itself. A failure is returned to the caller unchanged; on
// failure the procedure must leave the object as it was.
using VParameterSetProc = VResult (*)(void* parentData, const void* pValue);

// Lists the standard values of a parameter. index -1: returns their count. Otherwise writes
// value number index through pValue when pValue is not NULL, then returns
// VStringCopy(name, pName): the name's length when pName is NULL, else 0. The engines call it
// only with -1 or 0 <= index < count, so it need not check the index.
using VParameterGetStdValueProc = VResult (*)(int32_t index, void* pValue, VChar* pName);

struct VParameterDescriptor {
    uint32_t Id = 0;         // low 16 bits used; the root has id 0
    uint32_t Type = 0;       // VParameterType; V_PARAMETER_TYPE_STRUCT for the root and groups
    uint32_t IsStatic = 0;   // non-zero: the value lives at Address, not in the component object
    uint32_t IsReadOnly = 0; // non-zero: the set engine refuses with -101
    const VChar* Name = nullptr; // NULL for the root
    uint32_t Offset = 0;         // byte position of the value (or group) in the parent's data
    void* Address = nullptr;     // place of a static parameter's value
    uint32_t ArrayLength = 0;
    const void* MinValue = nullptr; // NULL: no minimum
    const void* MaxValue = nullptr; // NULL: no maximum
    VParameterGetProc GetProc = nullptr;
    VParameterSetProc SetProc = nullptr;
    VParameterGetStdValueProc GetStdValueProc = nullptr; // when present, only its values may be set
    uint32_t ChildCount = 0;                             // structures only
    const VParameterDescriptor* Children = nullptr;
};

// Depth-first search for id (low 16 bits), the node itself before its children, starting at
// *ppDescriptor whose own data is startData (for the root: the component object). Found: 1,
// *ppDescriptor = the node, *ppParentData = the data of its parent (NULL for the start node
// itself). Not found (or a NULL argument): 0 and the outputs unchanged. Sets no error.
uint32_t VParameterFind(uint32_t id, const VParameterDescriptor** ppDescriptor, void** ppParentData,
                        void* startData);

// Copies one value of the given type (ArrayLength elements for an array) from pSrc to pDst.
// An element type outside the type table copies nothing. A string copies with VStringCopy
// from the slot at pSrc: a NULL pDst returns the length. A string array copies element i into
// the buffer in slot i of pDst; a NULL slot receives the string's length instead.
// Returns 0, a string length, or -11 for a NULL pSrc (or a NULL pDst for any other type).
VResult VParameterCopyValue(uint32_t type, uint32_t arrayLength, void* pDst, const void* pSrc);

// *pResult = negative, 0 or positive as value 1 is below, equal to or above value 2, by
// numeric order of the type (element by element for an array: the first unequal pair
// decides). Returns 0, -11 for a NULL argument, or -5 for a type without an order.
VResult VParameterCompareValues(uint32_t type, uint32_t arrayLength, const void* pValue1,
                                const void* pValue2, int32_t* pResult);

// *pResult = 1 when the value equals one of the standard values getStdValueProc lists, else 0.
// Returns 0, -11 for a NULL argument, -5 for a type without standard values (structures,
// arrays, and element types outside the table), -4, or a failure of the procedure.
VResult VParameterIsStdValue(uint32_t type, uint32_t arrayLength, const void* pValue,
                             VParameterGetStdValueProc getStdValueProc, uint32_t* pResult);

// The get engine: what selector asks of the parameter it names, written to pValue. Returns 0,
// or the non-negative length or count the code yields (a name length for a NULL buffer), or a
// failure: -100 for an unknown id, code or index, -11 for a NULL pValue where a value is
// written or a NULL pRootParameterData where the value is read from the object.
VResult VParameterGet(uint32_t selector, void* pValue, const VParameterDescriptor* pRoot,
                      void* pRootParameterData);

// The set engine: stores the value at pValue into the parameter that selector names (code and
// index 0), after checking it against the minimum, maximum and standard values; a SetProc, when
// present, stores it instead. Returns 0 or a failure, and a failure leaves the object's bytes
// as they were (a failing SetProc must keep that promise itself):
//   -11 NULL pValue, or NULL pRootParameterData for a parameter held in the object
//   -100 a non-zero code or index, an unknown id, or a structure
//   -101 read-only; -12 below the minimum or above the maximum; -10 not a standard value
//   -6 a string parameter without a SetProc
//   or the failure of a comparison (-5 for a type without an order) or of the SetProc.
VResult VParameterSet(uint32_t selector, const void* pValue, const VParameterDescriptor* pRoot,
                      void* pRootParameterData);
