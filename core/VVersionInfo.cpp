/*
 * Fills a version record, strings first and numbers last, so a failed copy returns with the
 * numbers untouched and perhaps some strings already written.
 */
#include "core/VVersionInfo.h"

#include "core/VError.h"
#include "core/VMemory.h"

VResult VVersionInfoFill(VVersionInfo* pInfo, const VChar* title, const VChar* product) {
    VErrorClear();
    if (pInfo == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // Each copy runs only if the one before succeeded, so the caller gets the first failure's
    // code.
    VResult result = VStringCopy(title, pInfo->Title);
    if (V_SUCCEEDED(result)) {
        result = VStringCopy(product, pInfo->Product);
    }
    if (V_SUCCEEDED(result)) {
        result = VStringCopy(u"Vantorix", pInfo->Company);
    }
    if (V_SUCCEEDED(result)) {
        result = VStringCopy(u"Copyright (C) Vantorix. All rights reserved.", pInfo->LegalNotice);
    }
    if (V_FAILED(result)) {
        return result;
    }
    pInfo->Major = 2;
    pInfo->Minor = 1;
    pInfo->Build = 0;
    pInfo->Revision = 2;
    pInfo->Reserved1 = -1;
    pInfo->Reserved2 = -1;
    return V_OK;
}
